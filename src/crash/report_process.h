// The fresh process that shows a report when the failing process cannot:
// "PROGRAM --crash-report FILE ARGS...". The fatal-signal handler starts it
// (report/signal_handler.cpp); an exception whose GUI thread does not take
// it in time starts it from here. What it needs is reserved at
// installation, while it can still be had: the private folder opened; the
// executable opened, so that a file deleted or replaced since the start (an
// upgrade) still starts as the version that failed; spare descriptors, so
// that a process out of descriptors can still write its report.
#pragma once

#include <QString>
#include <QStringList>

namespace vantrel::crash {

// At installation, once: opens `exe` and the private `folder` (empty: none),
// reserves the spare descriptors and hands them to the fatal-signal
// handler. `args` are the program's own arguments, passed on for a restart.
void reserveForReportProcess(const QString& exe, const QString& folder, const QStringList& args);

// The descriptor of the executable opened at installation (-1: none).
int reservedExecutable();

// Starts the fresh process for the report in `file` and returns once it
// has let this process go (its screenshot taken; at most a few seconds)
// (true), or could not be started (false).
bool startReportProcess(const QString& file);

// In a report process, first thing: the failing process may still wait
// (its window on screen) on the descriptor it passed; keeps it. Then
// releaseFailingProcess() lets it go, once the screenshot is taken or none
// will be (harmless when there is nothing to let go).
void keepFailingProcess();
void releaseFailingProcess();

// The report program's whole work ("PROGRAM-PATH OPTION FILE ARGS...",
// see signal_report_format.h): shows or saves the report, never returns.
[[noreturn]] void runReportProgram(int argc, char** argv);

// Says on stderr that a part of reporting could not be set up, once per
// `part` and process.
void warnReportingPart(const char* part, const QString& why);

} // namespace vantrel::crash
