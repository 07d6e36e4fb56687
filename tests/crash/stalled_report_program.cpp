// Stands in for the report program and never lets the failing process go,
// as a start stalled on a hung file system would. It writes its process id
// where the test can end it, and ends by itself should the test not.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main()
{
    if (const char* pidFile = std::getenv("VANTREL_TEST_STALL_PIDFILE")) {
        if (FILE* out = std::fopen(pidFile, "w")) {
            std::fprintf(out, "%d\n", int(::getpid()));
            std::fclose(out);
        }
    }
    ::alarm(120);
    for (;;)
        ::pause();
}
