/*
 * Reads the process's arguments anew on every call and parses the integer and title text the
 * converter uses. paramCount and paramStr both rebuild the list through commandLineArguments, so
 * they agree on dropping the program's path and any empty arguments.
 */
#include "ui/command_line.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace vantrel::ui {

QStringList commandLineArguments()
{
    QStringList all = QCoreApplication::arguments();
    if (!all.isEmpty())
        all.removeFirst();   // the program's own path is not an argument
    // Empty arguments are removed, so the numbering skips them: for the arguments "" and "a",
    // paramStr(1) is "a".
    all.removeAll(QString());
    return all;
}

int paramCount()
{
    return static_cast<int>(commandLineArguments().size());
}

QString paramStr(int n)
{
    const QStringList args = commandLineArguments();
    return n >= 1 && n <= args.size() ? args.at(n - 1) : QString();
}

namespace {

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::int32_t> tryStrToInt(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Only code 32 is skipped, so a leading tab makes the text invalid.
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == n)
        return std::nullopt;

    bool hex = false;
    if (text[i] == u'$' || text[i] == u'x' || text[i] == u'X') {
        hex = true;
        ++i;
    } else if (text[i] == u'0' && i + 1 < n && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    if (i == n)
        return std::nullopt;   // a sign or a prefix with no digit after it

    if (hex) {
        std::uint32_t value = 0;
        for (; i < n; ++i) {
            const int d = hexDigit(text[i]);
            // Shifting a value above 0x0FFFFFFF would push out set bits, so "$FFFFFFFF" passes and
            // "$100000000" fails.
            if (d < 0 || value > 0x0FFFFFFFu)   // not a digit, or a 33rd significant bit
                return std::nullopt;
            value = (value << 4) | static_cast<std::uint32_t>(d);
        }
        if (negative)
            value = 0u - value;
        return static_cast<std::int32_t>(value);
    }

    std::int64_t value = 0;
    for (; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (u < '0' || u > '9')
            return std::nullopt;
        value = value * 10 + (u - '0');
        // One above INT32_MAX is let through so that "-2147483648" can be negated below.
        if (value > std::int64_t{INT32_MAX} + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    // Only a positive 2147483648 gets this far and is refused.
    if (value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::int32_t strToIntDef(const QString& text, std::int32_t fallback)
{
    return tryStrToInt(text).value_or(fallback);
}

QString applicationTitleFromPath(const QString& executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    // The first dot cuts, so "APP.v2.exe" keeps "APP" and gives "App".
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

} // namespace vantrel::ui
