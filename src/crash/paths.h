// Where the crash reporter reads and writes: the executable, the bug report
// file and its private temporary folder. Safe before QCoreApplication exists
// and from any thread.
#pragma once

#include <QString>

namespace vantrel::crash {

// The running executable's absolute path (/proc/self/exe), without the
// " (deleted)" of a file deleted or replaced since the start.
QString executablePath();

// Where the bug report file named `name` goes: a relative name is taken
// relative to the executable's folder, unless that folder is not writable
// (an installed program), in which case it goes to the user's state folder
// ($XDG_STATE_HOME/vantrel, default ~/.local/state/vantrel).
QString bugReportFilePath(const QString& name, const QString& exePath);

// This process's private temporary folder (mode 0700):
// PARENT/vantrel-crash-UID-PID-XXXXXX, PARENT being $XDG_RUNTIME_DIR where
// the desktop provides it and the user's temporary folder otherwise, the
// last part random so that no other user can take the name in advance.
// Empty until ensurePrivateTempDir() made it.
QString privateTempDir();
// Makes the private temporary folder once (again if it was removed).
// False when it cannot be made.
bool ensurePrivateTempDir();
// True when `path` lies directly in a private folder of ours (this
// process's or another's).
bool isInPrivateTempDir(const QString& path);
// Removes the private folders of our processes that have ended (left behind
// by a crash or a restart, with the attachments of their sends). Never this
// process's folder, never one of a process that still runs.
void clearPrivateTempDirs();

} // namespace vantrel::crash
