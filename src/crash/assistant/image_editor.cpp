#include "crash/assistant/image_editor.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

namespace vantrel::crash {

namespace {

// The program that the desktop associates with `mimeType`, by its desktop
// entry's id ("gimp.desktop"); empty when none.
QString defaultDesktopEntry(const QString& mimeType)
{
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty())
        return {};
    QProcess query;
    query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), mimeType});
    if (!query.waitForFinished(5000) || query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
        return {};
    return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
}

// The Exec line of the desktop entry `id`, looked up in the XDG data folders.
QString desktopEntryExec(const QString& id)
{
    const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream in(&file);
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

// Puts `file` into a desktop entry's Exec line: the file codes take the
// file, "%%" a percent sign, the other codes are dropped; a line without a
// file code gets the file appended.
QStringList expandExec(const QString& exec, const QString& file)
{
    QStringList out;
    bool placed = false;
    for (const QString& arg : QProcess::splitCommand(exec)) {
        if (arg == QLatin1String("%f") || arg == QLatin1String("%F") || arg == QLatin1String("%u")
            || arg == QLatin1String("%U")) {
            out << file;
            placed = true;
            continue;
        }
        QString expanded;
        for (qsizetype i = 0; i < arg.size(); ++i) {
            if (arg[i] == u'%' && i + 1 < arg.size()) {
                if (arg[i + 1] == u'%')
                    expanded += u'%';
                ++i;
                continue;
            }
            expanded += arg[i];
        }
        if (!expanded.isEmpty())
            out << expanded;
    }
    if (!out.isEmpty() && !placed)
        out << file;
    return out;
}

} // namespace

QStringList imageEditorCommand(const QString& file, const QString& mimeType)
{
    const QString chosen = qEnvironmentVariable("VANTREL_IMAGE_EDITOR");
    if (!chosen.trimmed().isEmpty()) {
        QStringList command = QProcess::splitCommand(chosen);
        command << file;
        return command;
    }
    const QString id = defaultDesktopEntry(mimeType);
    if (!id.isEmpty()) {
        const QStringList command = expandExec(desktopEntryExec(id), file);
        if (!command.isEmpty())
            return command;
    }
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!xdgOpen.isEmpty())
        return {xdgOpen, file};
    return {};
}

QProcess* startImageEditor(const QString& file, const QString& mimeType, QObject* parent)
{
    QStringList command = imageEditorCommand(file, mimeType);
    if (command.isEmpty())
        return nullptr;
    auto* process = new QProcess(parent);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    const QString program = command.takeFirst();
    process->start(program, command);
    if (!process->waitForStarted(5000)) {
        delete process;
        return nullptr;
    }
    return process;
}

} // namespace vantrel::crash
