/*
 * Works out a command line that opens an image file for editing and starts it as a child process.
 * The environment variable comes first, then the desktop's handler for the MIME type, then
 * xdg-open.
 */
#include "crash/assistant/image_editor.h"

#include "crash/desktop/desktop_handler.h"

#include <QProcess>
#include <QStandardPaths>

namespace vantrel::crash {

QStringList imageEditorCommand(const QString& file, const QString& mimeType)
{
    const QString chosen = qEnvironmentVariable("VANTREL_IMAGE_EDITOR");
    // A variable holding only blanks counts as unset. Otherwise it is split like a shell command
    // line, and the file is added as the last argument.
    if (!chosen.trimmed().isEmpty()) {
        QStringList command = QProcess::splitCommand(chosen);
        command << file;
        return command;
    }
    const QStringList command = desktopHandlerCommand(mimeType, file);
    if (!command.isEmpty())
        return command;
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
    // The editor's output goes to this process's own streams and its input reads from the null
    // device, so it can never wait on input from here.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    const QString program = command.takeFirst();
    process->start(program, command);
    // A program that has not started within five seconds is deleted and reported as null, just
    // like a missing command.
    if (!process->waitForStarted(5000)) {
        delete process;
        return nullptr;
    }
    return process;
}

} // namespace vantrel::crash
