// The desktop's "edit" action for an image file: the program that the
// desktop uses for the file's type, started on the file. Tests and users can
// name another program in VANTREL_IMAGE_EDITOR (a command line; the file is
// appended as its last argument).
#pragma once

#include <QString>
#include <QStringList>

class QObject;
class QProcess;

namespace vantrel::crash {

// The command (program first) that edits `file`; empty when none is known.
// Order: VANTREL_IMAGE_EDITOR; the desktop entry that `xdg-mime query
// default <mimeType>` names, its Exec line with the file put in; `xdg-open`.
QStringList imageEditorCommand(const QString& file, const QString& mimeType);

// Starts the editing program for `file` as a child of `parent`. Returns the
// running process, or null when it could not be started.
QProcess* startImageEditor(const QString& file, const QString& mimeType, QObject* parent);

} // namespace vantrel::crash
