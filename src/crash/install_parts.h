// What the two installations share (install.cpp for a program with a
// window, install_windowless.cpp for vantrel-convert): the fatal road's
// setup in the program, the note a terminate leaves for it, and the fresh
// process's work ("PROGRAM --crash-report FILE ARGS...").
#pragma once

#include "crash/report/error_info.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <string>
#include <vector>

namespace vantrel::crash {

class ReportFile;

// argv[from..argc) as text.
QStringList programArgs(int argc, char** argv, int from);

// Whether a window can be had: Qt would end the process (a fatal message)
// when its platform finds no display.
bool displayAvailable();

// The exception in hand at a terminate, with the one a destructor's throw
// interrupted (the run-time passes on only the second).
std::string terminateSummary(const std::exception_ptr& e);

// std::terminate with nothing a box could show, or in a program without a
// window: the fatal-signal road reports it, with what terminate had in hand.
[[noreturn]] void abortWithTerminateNote(const std::exception_ptr& e);

// The private folder, the reserve and the fatal-signal handler's report
// folder, and a Qt message handler that keeps a fatal message for the
// report. Says on stderr what could not be set up.
void installFatalRoad(const QString& exe, int argc, char** argv);

// Shows the report's box in the fresh process of a program with a window;
// `handoff` is removed once the report is saved over `file`. Never returns.
using ReportBox = void (*)(int argc, char** argv, const ErrorInfo& info, const std::vector<std::string>& earlier,
                           const QString& handoff, ReportFile& file);

// The fresh process: reads the handoff named by argv[2], saves the raw
// report, then the full one; with `box` and a display, the box shows it,
// without, its path is said on stderr. `reportProgram`: this is the report
// program, not the failing program started again. Never returns.
[[noreturn]] void runReportProcess(int argc, char** argv, ReportBox box, bool reportProgram = false);

} // namespace vantrel::crash
