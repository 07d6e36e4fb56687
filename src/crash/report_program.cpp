// vantrel-crash-report: the report program. The fatal-signal handler (and
// an exception that no GUI thread takes) starts it to show or save the
// failing program's report. A program of its own, so that it runs none of
// the failing program's start-up code: a crash in a static constructor of
// the program does not repeat here.
#include "crash/report_process.h"

int main(int argc, char** argv)
{
    vantrel::crash::runReportProgram(argc, argv);
}
