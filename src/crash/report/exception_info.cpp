/*
 * Builds the ErrorInfo of a caught exception: its class chain and message, up to kMaxCauses nested
 * causes each with the first frame of its throw stack, the process and thread identity, the throw
 * stack or else the current stack, and the other threads' stacks. The other threads are first read
 * by a forked child through ptrace, and only when that fails are they asked in-process by signal.
 * Thread contexts are collected last, once the whole record is filled.
 */
#include "crash/report/exception_info.h"

#include "crash/report/exception_class.h"
#include "crash/report/ptrace_stacks.h"
#include "crash/report/safe_io.h"
#include "crash/report/system_info.h"
#include "crash/report/thread_context.h"
#include "crash/report/thread_stacks.h"
#include "crash/report/throw_site.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <unistd.h>

namespace vantrel::crash {
namespace {

constexpr int kMaxCauses = 16;   // a chain that nests itself ends here

// Callback for both thread readers: `context` is the output vector, and only the first `count`
// frames of each record are copied.
void collectThread(const threads::CapturedThread& t, void* context)
{
    auto& list = *static_cast<std::vector<ErrorInfo::Thread>*>(context);
    ErrorInfo::Thread thread;
    thread.id = t.id;
    thread.name = t.name;
    thread.answer = static_cast<int>(t.answer);
    thread.stack.assign(t.frames, t.frames + t.count);
    list.push_back(std::move(thread));
}

} // namespace

ErrorInfo errorInfoForException(std::exception_ptr e)
{
    ErrorInfo info;
    info.classChain = exceptionClassChainOf(e);
    info.message = exceptionMessageOf(e);
    std::exception_ptr inner = nestedExceptionOf(e);
    // With twenty nested exceptions only the first sixteen become causes; the cap also ends a
    // chain that nests itself.
    for (int level = 0; inner && level < kMaxCauses; ++level, inner = nestedExceptionOf(inner)) {
        ErrorInfo::Cause cause;
        cause.classChain = exceptionClassChainOf(inner);
        cause.message = exceptionMessageOf(inner);
        std::vector<std::uintptr_t> frames;
        // A cause whose object has no recorded throw stack keeps the address ErrorInfo::Cause
        // starts with.
        if (throwStackOf(inner, frames))
            cause.address = frames.front();
        info.causes.push_back(std::move(cause));
    }
    info.time = std::time(nullptr);
    info.pid = getpid();
    info.commandLine = ownCommandLine();
    info.threadId = safe::threadId();
    // On Linux the main thread's id equals the process id.
    info.mainThread = info.threadId == info.pid;
    char name[16];
    threads::threadName(info.threadId, name);
    info.threadName = name;
    info.processStart = processStartTime(info.pid);

    if (!throwStackOf(e, info.stack)) {
        void* frames[64];
        const int n = unw_backtrace(frames, 64);
        // Index 0 is this function's own frame; at most 63 callers are kept.
        for (int i = 1; i < n; ++i)   // without this function
            info.stack.push_back(reinterpret_cast<std::uintptr_t>(frames[i]));
    }
    info.address = info.stack.empty() ? 0 : info.stack.front();

    // The other threads read from outside, by a child of this process, so
    // that no signal wakes their sleeping calls; where tracing is refused,
    // each walks itself on a signal.
    std::vector<ErrorInfo::Thread> others;
    if (!threads::readOwnThreadsFromOutside(info.threadId, threads::kAnswerTimeoutMs, collectThread, &others)) {
        others.clear();
        // The in-process fallback needs the stack request handler installed before any thread is
        // asked.
        threads::installStackRequestHandler();
        threads::captureOtherThreads(info.threadId, threads::kAnswerTimeoutMs, collectThread, &others);
    }
    info.otherThreads = std::move(others);
    collectThreadContexts(info);
    return info;
}

} // namespace vantrel::crash
