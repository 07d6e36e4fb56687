// The memory reserve and the interposed __cxa_throw that gives it back.
#include "crash/report/memory_reserve.h"

#include "crash/report/fatal_notes.h"
#include "crash/report/interposition.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <sys/mman.h>
#include <sys/resource.h>
#include <typeinfo>

namespace vantrel::crash {
namespace {

// Enough for naming the error, the other threads' stacks, the report job's
// thread and the symbols of the whole report, whose module files the
// symboliser maps (the tests compute one in a process that has exhausted
// its address space, with the window's box open). Address space only: the
// pages are never touched, so the reserve costs no memory while it is held.
constexpr std::size_t kReserveBytes = 256u << 20;
// Under an address-space limit (ulimit -v, a batch system's memory limit)
// the reserve takes no more than this share of it: the program's own work
// comes first, and a whole 256 MB would leave a 400 MB limit too little
// to convert a small file.
constexpr std::size_t kLimitShare = 8;

std::atomic<void*> g_reserve{nullptr};
std::atomic<std::size_t> g_reserveSize{0};

std::size_t reserveBytes()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return std::min<std::size_t>(kReserveBytes, limit.rlim_cur / kLimitShare);
    return kReserveBytes;
}

using CxaThrow = void (*)(void*, std::type_info*, void (*)(void*));
std::atomic<CxaThrow> g_realThrow{nullptr};

CxaThrow realThrow()
{
    return nextDefinition(g_realThrow, "__cxa_throw");
}

bool isOutOfMemory(const std::type_info* type)
{
    return *type == typeid(std::bad_alloc) || *type == typeid(std::bad_array_new_length);
}

// Before main: the reserve is held from the start, and the first throw
// while memory is exhausted does not depend on dlsym.
__attribute__((constructor(101))) void takeReserve()
{
    realThrow();
    noteCatch();   // looks up the run-time's own catch entry too
    restoreMemoryReserve();
}

} // namespace

void releaseMemoryReserve()
{
    if (void* reserve = g_reserve.exchange(nullptr))
        munmap(reserve, g_reserveSize.load());
}

bool memoryReserveReleased()
{
    return g_reserve.load() == nullptr;
}

void restoreMemoryReserve()
{
    if (g_reserve.load())
        return;
    // One size for the process's life, set by the limit it started under,
    // so that a release always unmaps what was mapped.
    std::size_t size = g_reserveSize.load();
    if (size == 0) {
        std::size_t none = 0;
        g_reserveSize.compare_exchange_strong(none, reserveBytes());
        size = g_reserveSize.load();
    }
    void* reserve = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserve == MAP_FAILED)
        return;
    void* none = nullptr;
    if (!g_reserve.compare_exchange_strong(none, reserve))
        munmap(reserve, size);
}

} // namespace vantrel::crash

// Signature as the Itanium C++ ABI gives it; <cxxabi.h> is left out so its
// declaration cannot clash with this definition.
extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*))
{
    using namespace vantrel::crash;
    if (isOutOfMemory(type))
        releaseMemoryReserve();
    noteThrow(object, type);
    realThrow()(object, type, destroy);
    __builtin_unreachable();
}
