/*
 * Finds the desktop's default program for a MIME type and builds its command line. defaultEntry
 * asks xdg-mime for a desktop id, execLine reads that entry's Exec line from the applications
 * folders, and expandDesktopExec turns it into a program and arguments with the given file or link
 * put in. Any step that fails yields an empty list.
 */
#include "crash/desktop/desktop_handler.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

namespace vantrel::crash {

namespace {

// The id of the desktop entry registered for `type` ("gimp.desktop").
QString defaultEntry(const QString& type)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (tool.isEmpty())
        return {};
    QProcess query;
    query.start(tool, {QStringLiteral("query"), QStringLiteral("default"), type});
    // Ten seconds at most; a query that times out, crashes or exits non-zero counts as no default
    // registered.
    if (!query.waitForFinished(10000) || query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
        return {};
    const QString id = QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
    // A desktop id is a plain file name; anything else is not ours to open.
    if (id.isEmpty() || id.contains(u'/') || !id.endsWith(QLatin1String(".desktop")))
        return {};
    return id;
}

// The Exec line of the desktop entry `id`, looked up in the XDG data folders.
QString execLine(const QString& id)
{
    const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream in(&file);
    bool inEntry = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        // A group header switches the state, so an Exec key in a later group, such as a desktop
        // action, is not taken; the first Exec line inside the main group wins.
        if (line.startsWith(u'['))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.startsWith(QLatin1String("Exec=")))
            return line.mid(5);
    }
    return {};
}

} // namespace

QStringList expandDesktopExec(const QString& exec, const QString& argument)
{
    QStringList out;
    bool placed = false;
    for (const QString& token : QProcess::splitCommand(exec)) {
        if (token == QLatin1String("%f") || token == QLatin1String("%F") || token == QLatin1String("%u") ||
            token == QLatin1String("%U")) {
            if (!placed)
                out << argument;
            placed = true;
            continue;
        }
        QString expanded;
        // Codes inside a token: "%%" leaves one '%', any other code vanishes with its letter, and
        // a '%' at the very end stays. So "--name=%c" becomes "--name=", and a token made only of
        // a code, like "%i", is dropped whole.
        for (qsizetype i = 0; i < token.size(); ++i) {
            if (token[i] == u'%' && i + 1 < token.size()) {
                if (token[i + 1] == u'%')
                    expanded += u'%';
                ++i;
                continue;
            }
            expanded += token[i];
        }
        if (!expanded.isEmpty())
            out << expanded;
    }
    // An empty Exec line gives an empty command, not the argument alone.
    if (!out.isEmpty() && !placed)
        out << argument;
    return out;
}

QStringList desktopHandlerCommand(const QString& type, const QString& argument)
{
    const QString id = defaultEntry(type);
    return id.isEmpty() ? QStringList() : expandDesktopExec(execLine(id), argument);
}

} // namespace vantrel::crash
