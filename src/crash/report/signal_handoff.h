// Fatal signals: the handler in the failing process writes what it can
// without allocating (signal, registers, stack bytes, code bytes, modules,
// stack frames) to a file in the reporter's private folder, then starts a
// fresh process of the program with "--crash-report FILE" which shows the
// box. These two functions are the only contract between the two sides.
#pragma once

#include "crash/error_info.h"

#include <string>

namespace vantrel::crash {

// Installs handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT with an
// alternate signal stack for the calling thread. `reportDir` exists (0700);
// `exe` and `argv` give the fresh process; called once at installation.
void installSignalHandlers(const std::string& reportDir, const std::string& exe, char** argv);
// Gives the calling thread an alternate signal stack of its own (every
// thread the program starts calls it, so a stack overflow can be reported).
void ensureAltSignalStack();

// What installation reserved for the handler: `exeFd` the executable opened
// read-only (the fresh process is exec'd from it, so a file deleted or
// replaced since the start still starts as the version that failed; -1:
// by path), `dirFd` the report folder (the handoff is made in it; -1: by
// path), `spareFds` descriptors closed first thing in the handler, so that
// a process out of descriptors can still write its report.
void setFatalRoadReserve(int exeFd, int dirFd, const int* spareFds, int count);
// Closes the spare descriptors, once (async-signal-safe).
void releaseSpareDescriptors();

// Reads a file the handler wrote. False when it cannot be read.
bool loadSignalReport(const std::string& path, ErrorInfo& info);

} // namespace vantrel::crash
