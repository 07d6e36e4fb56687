/*
 * Holds the process-wide count of concurrent runs that splits the cores among decoders, and
 * applies two once-per-process settings: fewer allocator arenas and ignored SIGXFSZ.
 */
#include "media/run_resources.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <mutex>
#include <csignal>
#include <thread>

namespace vantrel::media {

namespace {

std::atomic<int> concurrentRuns{1};
constexpr int kArenas = 2;

} // namespace

void setConcurrentRuns(int runs)
{
    // Zero or negative counts become 1, so the division below never sees zero.
    concurrentRuns = std::max(1, runs);
}

int decoderThreadsPerRun()
{
    const int runs = concurrentRuns.load();
    if (runs <= 1)
        return 0;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // For example, 8 cores and 3 runs give 2 threads each; more runs than cores still give 1.
    return std::max(1, cores / runs);
}

void limitAllocatorArenas()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The user's own MALLOC_ARENA_MAX stands.
        if (!std::getenv("MALLOC_ARENA_MAX"))
            mallopt(M_ARENA_MAX, kArenas);
    });
}

void failWritesPastFileSizeLimit()
{
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

} // namespace vantrel::media
