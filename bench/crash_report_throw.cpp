// The cost of one throw and catch, a few frames deep, as the program pays it.
// Built three ways by crash_report_throw.sh: without the crash report, with
// it (the interposed __cxa_allocate_exception records the stack), and with libunwind
// linked ahead of libgcc_s (the mistake the report's build avoids).
#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <stdexcept>
#include <vector>

#ifdef WITH_CRASH_REPORT
#include "crash/report/throw_site.h"
#define UNW_LOCAL_ONLY
#include <libunwind.h>
#endif

namespace {

volatile int g_depth = 8;

__attribute__((noinline)) void dive(int depth)
{
    if (depth == 0)
        throw std::runtime_error("bench");
    dive(depth - 1);
    asm volatile("");   // no tail call: every frame stays on the stack
}

#ifdef WITH_CRASH_REPORT
// What the interposed __cxa_allocate_exception adds: one walk at the same depth.
__attribute__((noinline)) double recordAlone(int depth, int times)
{
    if (depth > 0) {
        const double ns = recordAlone(depth - 1, times);
        asm volatile("");
        return ns;
    }
    void* frames[65];
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < times; ++i)
        unw_backtrace(frames, 65);
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / times;
}
#endif

} // namespace

int main(int argc, char** argv)
{
    const int throws = argc > 1 ? std::atoi(argv[1]) : 200000;
    int caught = 0;
    for (int i = 0; i < 1000; ++i)   // warm caches (and libunwind's)
        try { dive(g_depth); } catch (const std::exception&) { ++caught; }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < throws; ++i)
        try { dive(g_depth); } catch (const std::exception&) { ++caught; }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    Dl_info dl{};
    dladdr(dlsym(RTLD_DEFAULT, "_Unwind_RaiseException"), &dl);
#ifdef WITH_CRASH_REPORT
    std::vector<std::uintptr_t> recorded;
    try { dive(g_depth); } catch (const std::exception&) { vantrel::crash::throwStackOf(std::current_exception(), recorded); }
    const std::size_t frames = recorded.size();
    const double alone = recordAlone(g_depth, throws);
#else
    const std::size_t frames = 0;
    const double alone = 0;
#endif
    std::printf("%8.0f ns per throw, of which recording %.0f ns  (recorded frames %zu, unwinder %s, %d caught)\n",
                ns / throws, alone, frames, dl.dli_fname ? dl.dli_fname : "?", caught);
    return 0;
}
