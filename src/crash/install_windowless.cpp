// The crash reporter of a program without a window (vantrel-convert): a
// fatal signal, and a terminate, end in a report saved by the fresh
// process, its path said on stderr. Needs Qt Core only.
#include "crash/crash.h"

#include "crash/install_parts.h"
#include "crash/paths.h"
#include "crash/report/signal_handoff.h"
#include "crash/report/signal_report_format.h"
#include "crash/settings.h"

#include <exception>

namespace vantrel::crash {

namespace {

[[noreturn]] void onTerminateWithoutWindow()
{
    abortWithTerminateNote(std::current_exception());
}

} // namespace

void installWithoutWindow(int argc, char** argv)
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    if (argc >= 3 && isReportOption(argv[1]))
        runReportProcess(argc, argv, nullptr);
    setWindowlessReport();
    const QString exe = executablePath();
    if (Settings::load(exe).flag("Enabled")) {
        std::set_terminate(onTerminateWithoutWindow);
        installFatalRoad(exe, argc, argv);
    }
    else
        removeSignalHandlers();
}

} // namespace vantrel::crash
