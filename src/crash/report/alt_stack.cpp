// Alternate signal stacks for every thread.
//
// A stack overflow raises SIGSEGV on the overflowed stack itself; without a
// stack of its own the handler cannot run and the process dies with no
// report. Every thread the program starts gets one: pthread_create is
// interposed (calls from Qt, FFmpeg and libstdc++ bind to the executable's
// definition first), so no thread depends on remembering to ask.
#include "crash/report/signal_handoff.h"
#include "crash/report/safe_io.h"
#include "crash/report/thread_context.h"

#include <csignal>
#include <dlfcn.h>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace vantrel::crash {
namespace {

// Room for libunwind's walk and the report writer, plus a guard page below.
constexpr std::size_t kAltStackSize = 128 * 1024;

struct AltStack {
    void* mapping = nullptr;
    std::size_t size = 0;
    ~AltStack()
    {
        if (!mapping)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(mapping, size);
    }
};
thread_local AltStack t_altStack;

struct ThreadStart {
    void* (*routine)(void*);
    void* arg;
    pid_t creator;
};

void* startWithAltStack(void* p)
{
    ThreadStart start = *static_cast<ThreadStart*>(p);
    delete static_cast<ThreadStart*>(p);
    ensureAltSignalStack();
    noteThreadStarter(start.creator);
    return start.routine(start.arg);
}

} // namespace

void ensureAltSignalStack()
{
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return;   // already has one (ours, or a sanitizer's)
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t size = kAltStackSize;
    const long minimum = sysconf(_SC_SIGSTKSZ);
    if (minimum > 0 && static_cast<std::size_t>(minimum) * 4 > size)
        size = static_cast<std::size_t>(minimum) * 4;
    void* mapping = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED)
        return;
    mprotect(mapping, page, PROT_NONE);
    stack_t ss{};
    ss.ss_sp = static_cast<char*>(mapping) + page;
    ss.ss_size = size;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(mapping, size + page);
        return;
    }
    t_altStack.mapping = mapping;
    t_altStack.size = size + page;
}

} // namespace vantrel::crash

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* arg)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    auto* start = new (std::nothrow) vantrel::crash::ThreadStart{routine, arg, vantrel::crash::safe::threadId()};
    if (!start)
        return real(thread, attr, routine, arg);
    const int rc = real(thread, attr, vantrel::crash::startWithAltStack, start);
    if (rc != 0)
        delete start;
    return rc;
}
