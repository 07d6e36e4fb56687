// The memory reserve and the interposed __cxa_throw that gives it back.
#include "crash/report/memory_reserve.h"

#include "crash/report/fatal_notes.h"
#include "crash/report/interposition.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/resource.h>
#include <typeinfo>
#include <unistd.h>

namespace vantrel::crash {
namespace {

// Enough for naming the error, the other threads' stacks, the report job's
// thread and the symbols of the whole report, whose module files the
// symboliser maps (the tests compute one in a process that has exhausted
// its address space, with the window's box open). Address space only: of
// its pages only the first is touched (it holds the reserve's size).
constexpr std::size_t kReserveBytes = 256u << 20;
// Under an address-space limit (ulimit -v, a batch system's memory limit)
// the program's own work comes first: the reserve takes half of what the
// limit leaves beyond this room for a run (an allocator arena, the stages'
// stacks, their pictures), and nothing when that is all there is. It grows
// with the limit, so a run that fits under one limit fits under every
// larger one.
constexpr std::size_t kRunRoom = 192u << 20;

// The reserve; its first word holds its size, so that a release unmaps
// exactly what was mapped, whichever thread took it.
std::atomic<void*> g_reserve{nullptr};

// The address space mapped now.
std::size_t mappedBytes()
{
    char text[64] = {};
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    std::size_t pages = 0;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
        pages = pages * 10 + static_cast<std::size_t>(text[i] - '0');
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t reserveBytes()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kReserveBytes;
    const std::size_t mapped = mappedBytes();
    const std::size_t left = limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0;
    return left > kRunRoom ? std::min(kReserveBytes, (left - kRunRoom) / 2) : 0;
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
        munmap(reserve, *static_cast<std::size_t*>(reserve));
}

bool memoryReserveReleased()
{
    return g_reserve.load() == nullptr;
}

void restoreMemoryReserve()
{
    if (g_reserve.load())
        return;
    const std::size_t size = reserveBytes();
    if (size < sizeof(std::size_t))
        return;
    void* reserve = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserve == MAP_FAILED)
        return;
    *static_cast<std::size_t*>(reserve) = size;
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
