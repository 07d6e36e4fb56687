// The call stacks of the process's other threads, each walked by the thread
// itself: the way taken where they cannot be read from outside
// (ptrace_stacks.h: tracing refused by a policy, a container, a process
// that may not be traced).
//
// libunwind's local API walks only the calling thread, so the requester
// sends a real-time signal (tgkill) to every other thread; that thread's
// handler walks its own interrupted stack into a preallocated slot and marks
// it done; the requester waits for all slots with a deadline. A thread that
// blocks the signal or is stopped (as /proc tells) is not asked and costs
// no wait; one that cannot run (stuck in the kernel) is waited for until the
// deadline. Either is listed without a stack, with the reason. The signal
// is installed with SA_RESTART and its handler only walks the stack (tens
// of microseconds), so the interrupted thread's call goes on; only calls
// that the kernel never restarts (poll, sleeps) see EINTR and must retry,
// as they must for any signal. Everything here is async-signal-safe, so the fatal-signal
// handler uses it too.
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace vantrel::crash::threads {

constexpr int kMaxThreads = 128;
constexpr int kMaxFrames = 48;
// How long a capture waits for the threads that were asked: long enough
// for a runnable thread on a busy machine, short enough not to hold the
// box back noticeably.
constexpr int kAnswerTimeoutMs = 300;

// Why a thread has a stack or not; the numbers go into the handoff file.
enum class Answer : int {
    Silent = 0,    // asked, did not answer in time
    Walked = 1,    // its stack is in `frames`
    Blocks = 2,    // blocks the signal that asks: not asked
    Stopped = 3,   // stopped (job control, a debugger): not asked
};

struct CapturedThread {
    pid_t id;
    Answer answer;
    int count;
    char name[16];
    std::uintptr_t frames[kMaxFrames];
};

// Installs the handler of the stack request signal; idempotent. Call once
// outside a signal handler before the first capture.
void installStackRequestHandler();

// Walks every thread of the process except `self`, each by itself, and
// calls `visit` for each (in the order /proc lists them) while the slots
// are still held. Only one capture runs at a time; returns the number of
// threads visited, or -1 when another capture did not end within
// `timeoutMs`. Async-signal-safe.
int captureOtherThreads(pid_t self, int timeoutMs, void (*visit)(const CapturedThread&, void*), void* context);

// Reads /proc/self/task/TID/comm (of process `pid` when not 0) into `name`
// (16 bytes). Async-signal-safe.
void threadName(pid_t tid, char name[16], pid_t pid = 0);

} // namespace vantrel::crash::threads
