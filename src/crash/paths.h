// Where the crash reporter reads and writes: the executable, the bug report
// file and its private temporary folder. Safe before QCoreApplication exists
// and from any thread.
#pragma once

#include <QString>

namespace vantrel::crash {

// The running executable's absolute path (/proc/self/exe), without the
// " (deleted)" of a file deleted or replaced since the start.
QString executablePath();
// In the report program: the failing program's path, which executablePath()
// and the report name from then on. Before any other thread runs.
void setProgramPath(const QString& path);

// The folder of the bug report file named `name`: a relative name is taken
// relative to the executable's folder.
QString settingsReportFolder(const QString& name, const QString& exePath);
// The user's state folder for us: $XDG_STATE_HOME/vantrel, default
// ~/.local/state/vantrel.
QString stateFolder();
// $XDG_RUNTIME_DIR when it is set and a private folder of ours; else empty.
QString runtimeFolder();
// The temporary folder: $TMPDIR when it names a folder that exists, else
// /tmp.
QString temporaryFolder();
// Makes `path` (and its parents) if needed; true when it is a folder that we
// may write to and, with `privateOnly`, that is ours and closed to others.
bool makeFolder(const QString& path, bool privateOnly);

// This process's private temporary folder (mode 0700):
// PARENT/vantrel-crash-UID-PID-XXXXXX, PARENT being $XDG_RUNTIME_DIR where
// the desktop provides it and the user's temporary folder otherwise, the
// last part random so that no other user can take the name in advance.
// Empty until ensurePrivateTempDir() made it.
QString privateTempDir();
// Makes the private temporary folder once (again if it was removed), and
// locks it; a normal end of the process removes it unless attachments are
// left there. False when it cannot be made.
bool ensurePrivateTempDir();
// The descriptor holding the lock of this process's private folder (-1:
// none). A report process that inherits it keeps the folder from being
// cleaned while it reads the handoff there.
int privateTempDirLock();
// True when `fd` is a descriptor of the folder `folderPath`.
bool isFolderLock(int fd, const QString& folderPath);
// True when `path` lies directly in a private folder of ours (this
// process's or another's).
bool isInPrivateTempDir(const QString& path);
// Removes the private folders of our processes that have ended (left behind
// by a crash or a restart, with the attachments of their sends). Never this
// process's folder, never one of a process that still runs, never one whose
// lock a report process holds.
void clearPrivateTempDirs();
// Removes a private folder of ours that holds nothing more than its list
// of open errors: this process's own (`folder` empty) before an end that
// skips the exit handlers, or a failed process's whose handoff was taken.
// A folder with anything else in it stays for clearPrivateTempDirs().
void removeSpentFolder(const QString& folder = {});

} // namespace vantrel::crash
