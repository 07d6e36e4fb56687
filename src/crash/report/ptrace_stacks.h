// The call stacks of another process's threads, read from outside while
// that process waits: the report program reads the failing program's
// threads so, and no signal reaches them.
//
// Each thread is taken with PTRACE_SEIZE and stopped with PTRACE_INTERRUPT:
// no SIGSTOP is sent, so nothing in the program sees a signal, and a
// sleeping call that the stop interrupts is restarted by the kernel (no
// handler runs). All are stopped before any is walked, so the stacks are
// of one moment; then libunwind's ptrace accessors walk each, and every
// thread is let go (PTRACE_DETACH) before this returns.
#pragma once

#include "crash/report/thread_stacks.h"

namespace vantrel::crash::threads {

enum class Outside {
    Read,      // every thread visited (a thread that would not stop in time without a stack)
    Refused,   // tracing is not allowed (a seccomp policy, a process that may not be traced, a
               // container without ptrace): nothing visited, nothing left stopped
};

// Reads every thread of process `pid` but `skip` and calls `visit` for each
// in the order /proc lists them. Waits at most `timeoutMs` for the threads
// to stop.
Outside readThreadsFromOutside(pid_t pid, pid_t skip, int timeoutMs, void (*visit)(const CapturedThread&, void*),
                               void* context);

// In a live process: a child of this process (fork) reads every thread of
// this process but `skip` from outside and hands them back; `visit` is
// called for each here. False, having visited none, when the child cannot
// be made or tracing is refused: the caller then asks the threads in-process.
bool readOwnThreadsFromOutside(pid_t skip, int timeoutMs, void (*visit)(const CapturedThread&, void*),
                               void* context);

// In the report program: appends the threads of the failing process `pid`
// but its failing thread `skip` to the handoff `fd` and ends it. False when
// tracing is refused (nothing written).
bool appendThreadsFromOutside(int fd, pid_t pid, pid_t skip);

} // namespace vantrel::crash::threads
