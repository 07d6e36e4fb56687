// The process's own start and end as the crash reporter sees them: the
// command line to restart with, the hand-over between an old process and
// the one that replaces it, and the immediate end after restart or close.
#pragma once

#include <QString>
#include <QStringList>

namespace vantrel::crash {

// Remembered at installation: the executable, the arguments after the
// program's path, and the working folder. Set before any thread starts.
void setRestartCommand(const QString& exe, const QStringList& args, const QString& workDir);

// Starts a new instance with the remembered command line; it will wait
// for this process to end (see waitForReplacedProcess). False when it
// could not be started.
bool startReplacement();

// In a process started by startReplacement(): waits until the process it
// replaces has ended (at most `timeoutMs`). Does nothing otherwise.
void waitForReplacedProcess(int timeoutMs = 30000);

// Ends the process at once with `code`: no shutdown of the program, no
// static destructors; open C streams are flushed.
[[noreturn]] void endProcess(int code);

} // namespace vantrel::crash
