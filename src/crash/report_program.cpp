// vantrel-crash-report: the report program. The fatal-signal handler (and
// an exception that no GUI thread takes) starts it to show or save the
// failing program's report. A program of its own, so that it runs none of
// the failing program's start-up code: a crash in a static constructor of
// the program does not repeat here.
#include "crash/report/memory_reserve.h"
#include "crash/report_process.h"

#include <csignal>
#include <cstdlib>
#include <malloc.h>

int main(int argc, char** argv)
{
    // It inherits the failing program's limits, an address-space limit
    // (ulimit -v) among them, which that program may have just exhausted.
    // Each thread's own allocator arena would reserve 64 MB of address
    // space (some 700 MB in all, of which 60 are used): one arena keeps
    // the report within the limits under which the program itself ran.
    if (!std::getenv("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, 1);
    // The reserve that a failing program keeps for reporting its own
    // exhausted memory comes with the reporter's code; here, where the
    // report is all the work, it would only take 256 MB of that limit
    // from the report (its modules' debugging data first).
    vantrel::crash::releaseMemoryReserve();
    // A file-size limit fails the report's write (and the report says so
    // on stderr) rather than killing the report program.
    std::signal(SIGXFSZ, SIG_IGN);
    vantrel::crash::runReportProgram(argc, argv);
}
