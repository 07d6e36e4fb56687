// The crash reporter, installed once at the very start of the process:
//
//   int main(int argc, char** argv)
//   {
//       vantrel::crash::install(argc, argv);
//       VantrelApplication app(argc, argv);
//       ...
//
// From then on every exception that no handler catches (those the
// application's notify() and the window's creation pass to
// vantrel::handleUnhandledException, and those that reach the top of a
// thread), and every fatal signal, ends in the crash reporter's box.
#pragma once

#include <string>

namespace vantrel::crash {

// Before the application object exists. Waits for a process this one
// replaces, clears the private temporary folder, checks the executable
// (a corrupt one shows its message and ends the process with 0) and
// installs the hooks. An error whose GUI thread does not take it within a
// second (it waits for the failing thread) is shown by a fresh process, as
// a fatal signal is. Started as "PROGRAM --crash-report FILE [ARGS...]"
// by the fatal-signal handler, it shows that report's box instead and
// never returns.
void install(int argc, char** argv);

// The same for a program without a window (vantrel-convert): a fatal signal
// writes the report (no box) to the bug report file and says on stderr
// where. Started as "PROGRAM --crash-report FILE ...", it writes that
// report and never returns. Needs no display.
void installWithoutWindow(int argc, char** argv);

// The fatal-signal road from the moment the program is loaded, before its
// shared libraries initialise (a signal during a slow start is reported
// too): put VANTREL_CRASH_REPORT_FROM_LOAD once in the program's main file.
// Only an executable may have a .preinit_array, hence the macro.
void installAtLoad(int argc, char** argv, char** envp);
// The same for a program without a window (VANTREL_CRASH_TEXT_REPORT_FROM_LOAD):
// a crash before installWithoutWindow is saved and said on stderr too.
void installWithoutWindowAtLoad(int argc, char** argv, char** envp);

// Context shown with the calling thread in a report of any error (for
// example "input" and the file a worker converts); the threads it starts
// afterwards show it too unless they set their own. An empty value removes
// `key`. Cheap: a worker may update a position once a second.
void setThreadContext(const char* key, const std::string& value);
// Removes the calling thread's context (it goes on to other work).
void clearThreadContext();

} // namespace vantrel::crash

#define VANTREL_CRASH_REPORT_FROM_LOAD                                                                        \
    __attribute__((section(".preinit_array"), used)) static void (*const vantrelCrashReportFromLoad)(      \
        int, char**, char**) = &vantrel::crash::installAtLoad;

#define VANTREL_CRASH_TEXT_REPORT_FROM_LOAD                                                                   \
    __attribute__((section(".preinit_array"), used)) static void (*const vantrelCrashReportFromLoad)(      \
        int, char**, char**) = &vantrel::crash::installWithoutWindowAtLoad;
