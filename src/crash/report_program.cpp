// vantrel-crash-report: the report program. The fatal-signal handler (and
// an exception that no GUI thread takes) starts it to show or save the
// failing program's report. A program of its own, so that it runs none of
// the failing program's start-up code: a crash in a static constructor of
// the program does not repeat here. It reads the failing program's other
// threads from outside (ptrace), so that no signal reaches them.
#include "crash/report/ptrace_stacks.h"
#include "crash/report_process.h"

int main(int argc, char** argv)
{
    vantrel::crash::runReportProgram(argc, argv, vantrel::crash::threads::appendThreadsFromOutside);
}
