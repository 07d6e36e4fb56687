// The desktop's default application for a type of file or link, as the
// freedesktop.org conventions name it: `xdg-mime query default TYPE` gives a
// desktop entry, whose Exec line is the command. Used for the image editor
// of the screenshot form and for the mailto handler of the second way of
// sending.
#pragma once

#include <QString>
#include <QStringList>

namespace vantrel::crash {

// The command (program first) that the default application for `type` (a
// MIME type such as "image/bmp", or "x-scheme-handler/mailto") runs to open
// `argument`; empty when none is registered or its entry cannot be read.
QStringList desktopHandlerCommand(const QString& type, const QString& argument);

// An Exec line with its field codes expanded: %f %F %u %U take `argument`
// (once), "%%" is a percent sign, the other codes are dropped; a line
// without a file code gets the argument appended. Public for the tests.
QStringList expandDesktopExec(const QString& exec, const QString& argument);

} // namespace vantrel::crash
