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

QString mailtoAddress(const Mail& mail)
{
    return QStringLiteral("mailto:") + mail.recipients.join(u',') + QStringLiteral("?subject=")
        + QString::fromLatin1(QUrl::toPercentEncoding(mail.subject)) + QStringLiteral("&body=")
        + QString::fromLatin1(QUrl::toPercentEncoding(mail.report));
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
