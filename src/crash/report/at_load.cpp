// The entries a program's .preinit_array calls (crash.h), in the fatal road
// so that a program that links nothing else of the reporter has them.
#include "crash/crash.h"

#include "crash/report/signal_handoff.h"

namespace vantrel::crash {

void installAtLoad(int argc, char** argv, char** envp)
{
    installSignalHandlersEarly(argc, argv, envp);
}

void installWithoutWindowAtLoad(int argc, char** argv, char** envp)
{
    installSignalHandlersEarly(argc, argv, envp);
    setWindowlessReport();
}

} // namespace vantrel::crash
