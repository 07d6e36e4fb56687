#include "crash/mail.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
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

namespace {

QString registeredHandler()
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (tool.isEmpty())
        return {};
    QProcess p;
    p.start(tool, {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/mailto")});
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    const QString id = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    // A desktop id is a plain file name; anything else is not ours to open.
    if (id.isEmpty() || id.contains(u'/') || !id.endsWith(QLatin1String(".desktop")))
        return {};
    return id;
}

QString execLine(const QString& desktopId)
{
    const QString file = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopId);
    QFile f(file);
    if (file.isEmpty() || !f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream in(&f);
    bool inEntry = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(u'['))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.startsWith(QLatin1String("Exec=")))
            return line.mid(5);
    }
    return {};
}

} // namespace

QStringList mailtoHandlerCommand(const QString& address)
{
    const QString id = registeredHandler();
    if (id.isEmpty())
        return {};
    const QStringList parts = QProcess::splitCommand(execLine(id));
    if (parts.isEmpty())
        return {};
    QStringList command;
    bool placed = false;
    for (QString part : parts) {
        if (part == QLatin1String("%u") || part == QLatin1String("%U") || part == QLatin1String("%f")
            || part == QLatin1String("%F")) {
            if (!placed)
                command << address;
            placed = true;
            continue;
        }
        if (part == QLatin1String("%i") || part == QLatin1String("%c") || part == QLatin1String("%k"))
            continue;
        part.replace(QLatin1String("%%"), QLatin1String("%"));
        command << part;
    }
    if (!placed)
        command << address;
    return command;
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
