// Fatal signals: the handler in the failing process writes what it can
// without allocating (signal, registers, stack bytes, code bytes, modules,
// stack frames) to a file in the reporter's private folder, then starts a
// fresh process of the program with "--crash-report FILE" which shows the
// box. writeSignalReport and loadSignalReport are the only contract between
// the two sides.
#pragma once

#include "crash/report/error_info.h"

#include <csignal>
#include <ctime>
#include <string>
#include <ucontext.h>

namespace vantrel::crash {

namespace threads {
struct CapturedThread;
}

// Installs handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT with an
// alternate signal stack for the calling thread. `reportDir` exists (0700);
// `exe` and `argv` give the fresh process; called once at installation.
// In the fresh process itself ("PROGRAM --crash-report FILE ..."), calling
// it moves where that process's own crash is written (by default FILE's
// folder); such a process never starts another.
void installSignalHandlers(const std::string& reportDir, const std::string& exe, char** argv);
// Installs the handlers with what can be known before main: the handoff
// goes to an anonymous file. Runs from a constructor of this library; a
// program calls it from its own .preinit_array entry (VANTREL_EARLY_CRASH_
// REPORT in crash.h) to be covered while the shared libraries initialise too.
void installSignalHandlersEarly(int argc, char** argv, char** envp);

// Takes the handlers out again (the reporter is switched off). They are in
// place from before main: a constructor of this library installs them as
// early as the loader allows.
void removeSignalHandlers();
// Gives the calling thread an alternate signal stack of its own (every
// thread the program starts calls it, so a stack overflow can be reported).
void ensureAltSignalStack();

// Writes what the failing thread knows of fatal signal `sig` (`info`, the
// interrupted context `uc`) and of its process (`processStart`: when it
// started) to `fd`, then, with `otherThreads`, the other threads' stacks
// (writeOtherThreads). Async-signal-safe: no allocation, no locks of ours.
// Called by the handler with the signal's own arguments; any context
// (getcontext) will do.
void writeSignalReport(int fd, int sig, const siginfo_t* info, ucontext_t* uc, std::time_t processStart,
                       bool otherThreads = true);
// Appends the stacks of every thread but the calling one to `fd`, each
// walked by the thread itself on a signal (threads::captureOtherThreads),
// and ends the file. Async-signal-safe.
void writeOtherThreads(int fd);
// Appends one other thread's records through `writer` (a safe::Writer*):
// the same records whoever read the thread (a threads::visit callback).
void writeThreadRecord(const threads::CapturedThread& thread, void* writer);

// Looks up, once and outside any handler, what writeSignalReport reads
// later (the C library's abort message).
void prepareSignalReportWriter();

// What installation reserved for the handler: `exeFd` the executable opened
// read-only (the fresh process is exec'd from it, so a file deleted or
// replaced since the start still starts as the version that failed; -1:
// by path), `dirFd` the report folder (the handoff is made in it; -1: by
// path), `lockFd` the descriptor holding the folder's lock (passed on to
// the fresh process as kFolderLockDescriptor; -1: none), `spareFds` descriptors closed first thing in the handler, so that
// a process out of descriptors can still write its report.
void setFatalRoadReserve(int exeFd, int dirFd, int lockFd, const int* spareFds, int count);
// Waits at most `timeoutMs` on the read end of a release pipe (or of the
// threads pipe): 0 once every write end is closed (the fresh process let
// go, or ended), the byte's value when one came (kStartFailed: it could not
// start; see signal_report_format.h for the others), -1 after the bound.
// Async-signal-safe.
int waitForRelease(int fd, int timeoutMs);
// The fresh process shows no box: it saves the report and says where
// (a program without a window). Before any thread of the program runs.
void setWindowlessReport();
// The report program opened at load time (-1: none: the program itself is
// started as the fresh process).
int reportProgramDescriptor();
// Closes the spare descriptors, once (async-signal-safe).
void releaseSpareDescriptors();

// Reads a file writeSignalReport wrote. False when it cannot be read.
bool loadSignalReport(const std::string& path, ErrorInfo& info);

// Reads the failing process's other threads from outside into the handoff
// `fd` (`pid`, the failing thread `skip` left out); false when tracing is
// refused (threads::appendThreadsFromOutside).
using OutsideReader = bool (*)(int fd, pid_t pid, pid_t skip);

// In the fresh process of a fatal signal, before its handoff `path` is read
// for the last time: the failing process waits with its other threads
// unread (kThreadsDescriptor). Reads them with `fromOutside` (nullptr:
// none), or, refused, has the failing process walk them; either way they
// end up in the handoff. True when the file has changed and is to be read
// again; false, doing nothing, for any other handoff. Call it while the
// release descriptor is still held.
bool takeFailingThreads(const std::string& path, pid_t pid, pid_t failingThread, OutsideReader fromOutside);

} // namespace vantrel::crash
