#include "crash/mail.h"

#include "crash/desktop/desktop_handler.h"

#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace vantrel::crash {

bool sendWithMailClient(const Mail& mail)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
    if (tool.isEmpty())
        return false;
    QStringList args {QStringLiteral("--utf8"), QStringLiteral("--subject"), mail.subject,
                      QStringLiteral("--body"), mail.body};
    for (const QString& a : mail.attachments)
        args << QStringLiteral("--attach") << a;
    args << mail.recipients;
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(tool, args);
    // The mail client may stay until the user has sent the mail; a restart
    // or close waits for the send anyway.
    if (!p.waitForFinished(-1))
        return false;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Linux takes at most 128 KiB in one argument of a command line, and all
// arguments and the environment share one limit, which a busy desktop's
// environment eats into; percent-encoding can triple a report's size. The
// address is kept well below (kMaxMailtoBytes).
QString mailtoAddress(const Mail& mail)
{
    const QByteArray head = "mailto:" + mail.recipients.join(u',').toUtf8() + "?subject="
        + QUrl::toPercentEncoding(mail.subject) + "&body=";
    const QByteArray whole = QUrl::toPercentEncoding(mail.report);
    if (head.size() + whole.size() <= kMaxMailtoBytes)
        return QString::fromLatin1(head + whole);
    const QString where = mail.savedTo.isEmpty() ? QStringLiteral("could not be saved")
                                                 : QStringLiteral("is saved in ") + mail.savedTo;
    const QByteArray last = QUrl::toPercentEncoding(QStringLiteral("\n[cut here: the full report %1]\n").arg(where));
    QByteArray body;
    for (const QString& line : mail.report.split(u'\n')) {
        const QByteArray encoded = QUrl::toPercentEncoding(line + u'\n');
        if (head.size() + body.size() + encoded.size() + last.size() > kMaxMailtoBytes)
            break;
        body += encoded;
    }
    return QString::fromLatin1(head + body + last);
}

QStringList mailtoHandlerCommand(const QString& address)
{
    return desktopHandlerCommand(QStringLiteral("x-scheme-handler/mailto"), address);
}

bool sendWithMailtoHandler(const Mail& mail)
{
    QStringList command = mailtoHandlerCommand(mailtoAddress(mail));
    if (command.isEmpty())
        return false;
    const QString program = command.takeFirst();
    return QProcess::startDetached(program, command);
}

} // namespace vantrel::crash
