// Where the crash reporter reads and writes: the executable, the bug report
// file and its private temporary folder. Safe before QCoreApplication exists
// and from any thread.
#pragma once

#include <QString>

namespace vantrel::crash {

// The running executable's absolute path (/proc/self/exe).
QString executablePath();

// Where the bug report file named `name` goes: a relative name is taken
// relative to the executable's folder, unless that folder is not writable
// (an installed program), in which case it goes to the user's state folder
// ($XDG_STATE_HOME/vantrel, default ~/.local/state/vantrel).
QString bugReportFilePath(const QString& name, const QString& exePath);

// This process's private temporary folder (mode 0700) below the user's
// temporary folder: <tmp>/vantrel-crash-<uid>/<pid>. Not created here.
QString privateTempDir();
// Creates the private temporary folder if needed (0700, owned by us, no
// symlinks on the way). Returns false when it cannot be made safe.
bool ensurePrivateTempDir();
// Empties and removes this process's folder and the folders of processes
// that no longer run (left behind by a crash or a restart).
void clearPrivateTempDirs();

} // namespace vantrel::crash
