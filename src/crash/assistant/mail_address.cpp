/*
 * Checks an address character by character against the allowed set, then checks the single "@" and
 * the dot that must follow it.
 */
#include "crash/assistant/mail_address.h"

namespace vantrel::crash {

bool isValidMailAddress(const QString& address)
{
    if (address.isEmpty() || address.startsWith(u'.') || address.endsWith(u'.'))
        return false;
    for (const QChar c : address) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')
                             || u == '+' || u == '-' || u == '_' || u == '.' || u == '@';
        if (!allowed)
            return false;
    }
    if (address.count(u'@') != 1)
        return false;
    const qsizetype at = address.indexOf(u'@');
    if (at == 0 || address.indexOf(u'.', at + 1) < 0)
        return false;
    return address.at(at + 1) != u'.';
}

} // namespace vantrel::crash
