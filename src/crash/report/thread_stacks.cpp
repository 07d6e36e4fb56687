#include "crash/report/thread_stacks.h"

#include "crash/report/safe_io.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vantrel::crash::threads {
namespace {

enum SlotState : int { Idle, Requested, Walking, Done };

struct Slot {
    std::atomic<int> state;
    CapturedThread thread;
};

// The mailbox between requester and answering threads. Slots are only
// (re)assigned by the requester holding g_busy; an answering thread touches
// only the slot it moved from Requested to Walking.
Slot g_slots[kMaxThreads];
std::atomic<int> g_slotCount{0};
std::atomic<bool> g_busy{false};
std::atomic<int> g_signal{0};

long long nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void sleepMs(long ms)
{
    timespec ts{0, ms * 1000000L};
    nanosleep(&ts, nullptr);
}

void onStackRequest(int, siginfo_t*, void* uc)
{
    const int savedErrno = errno;
    const pid_t me = safe::threadId();
    const int n = g_slotCount.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        Slot& s = g_slots[i];
        if (s.thread.id != me)
            continue;
        int expected = Requested;
        if (!s.state.compare_exchange_strong(expected, Walking))
            break;   // a late request of an abandoned capture
        // Walk from the interrupted context, not from this handler.
        unw_cursor_t cursor;
        int count = 0;
        if (unw_init_local2(&cursor, static_cast<unw_context_t*>(uc), UNW_INIT_SIGNAL_FRAME) == 0) {
            do {
                unw_word_t ip = 0;
                if (unw_get_reg(&cursor, UNW_REG_IP, &ip) < 0 || ip == 0)
                    break;
                s.thread.frames[count++] = ip;
            } while (count < kMaxFrames && unw_step(&cursor) > 0);
        }
        s.thread.count = count;
        s.thread.answer = Answer::Walked;
        s.state.store(Done, std::memory_order_release);
        break;
    }
    errno = savedErrno;
}

// From /proc/self/task/TID/status: whether the thread blocks `sig` (its
// "SigBlk" mask) or is stopped ("State: T" or "t"), either of which means
// asking it would only cost the wait. Silent when it can be asked.
Answer cannotAnswer(pid_t tid, int sig)
{
    char path[64] = "/proc/self/task/";
    char num[24];
    safe::append(path, sizeof path, safe::formatDec(tid, num));
    safe::append(path, sizeof path, "/status");
    char status[4096];
    if (safe::readFile(path, status, sizeof status) <= 0)
        return Answer::Silent;
    const char* state = std::strstr(status, "\nState:\t");
    if (state && (state[8] == 'T' || state[8] == 't'))
        return Answer::Stopped;
    const char* blocked = std::strstr(status, "\nSigBlk:\t");
    if (!blocked)
        return Answer::Silent;
    // 16 hex digits, signal 1 in the lowest bit.
    unsigned long long mask = 0;
    for (const char* c = blocked + 9; *c && *c != '\n'; ++c) {
        const int digit = *c >= '0' && *c <= '9' ? *c - '0' : *c >= 'a' && *c <= 'f' ? *c - 'a' + 10 : -1;
        if (digit < 0)
            break;
        mask = mask << 4 | static_cast<unsigned>(digit);
    }
    return mask >> (sig - 1) & 1 ? Answer::Blocks : Answer::Silent;
}

struct LinuxDirent64 {
    unsigned long long ino;
    long long off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

} // namespace

void installStackRequestHandler()
{
    int expected = 0;
    // A signal near the top of the real-time range: glibc keeps the lowest
    // for itself, and timers of libraries usually take SIGRTMIN upwards.
    const int sig = SIGRTMAX - 3;
    if (!g_signal.compare_exchange_strong(expected, sig))
        return;
    struct sigaction sa{};
    sa.sa_sigaction = onStackRequest;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART: the interrupted thread's system call goes on as if nothing
    // happened; SA_ONSTACK: a thread close to overflowing can still answer.
    sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigaction(sig, &sa, nullptr);
}

void threadName(pid_t tid, char name[16], pid_t pid)
{
    char path[64] = "/proc/";
    char num[24];
    safe::append(path, sizeof path, pid ? safe::formatDec(pid, num) : "self");
    safe::append(path, sizeof path, "/task/");
    safe::append(path, sizeof path, safe::formatDec(tid, num));
    safe::append(path, sizeof path, "/comm");
    char buf[32];
    name[0] = 0;
    long n = safe::readFile(path, buf, sizeof buf);
    if (n <= 0)
        return;
    int i = 0;
    for (; i < 15 && i < n && buf[i] != '\n'; ++i)
        name[i] = buf[i];
    name[i] = 0;
}

int captureOtherThreads(pid_t self, int timeoutMs, void (*visit)(const CapturedThread&, void*), void* context)
{
    const int sig = g_signal.load();
    const long long deadline = nowMs() + timeoutMs;
    bool expected = false;
    while (!g_busy.compare_exchange_weak(expected, true)) {
        expected = false;
        if (nowMs() > deadline)
            return -1;
        sleepMs(1);
    }

    // Earlier captures may have left slots that a thread is still walking
    // (it answered after the deadline): wait for those before reuse.
    for (int i = 0; i < g_slotCount.load(); ++i)
        while (g_slots[i].state.load() == Walking && nowMs() < deadline + timeoutMs)
            sleepMs(1);
    g_slotCount.store(0, std::memory_order_release);

    int n = 0;
    const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        alignas(8) char buf[4096];
        long got;
        while (n < kMaxThreads && (got = syscall(SYS_getdents64, dir, buf, sizeof buf)) > 0) {
            for (long pos = 0; pos < got && n < kMaxThreads;) {
                auto* d = reinterpret_cast<LinuxDirent64*>(buf + pos);
                pos += d->reclen;
                if (d->name[0] < '0' || d->name[0] > '9')
                    continue;
                pid_t tid = 0;
                for (const char* c = d->name; *c; ++c)
                    tid = tid * 10 + (*c - '0');
                if (tid == self)
                    continue;
                Slot& s = g_slots[n++];
                s.thread.id = tid;
                s.thread.answer = Answer::Silent;
                s.thread.count = 0;
                threadName(tid, s.thread.name);
                if (sig)
                    s.thread.answer = cannotAnswer(tid, sig);
                s.state.store(sig && s.thread.answer == Answer::Silent ? Requested : Idle, std::memory_order_release);
            }
        }
        ::close(dir);
    }
    g_slotCount.store(n, std::memory_order_release);

    if (sig) {
        const pid_t pid = static_cast<pid_t>(syscall(SYS_getpid));
        for (int i = 0; i < n; ++i)
            if (g_slots[i].state.load() == Requested && syscall(SYS_tgkill, pid, g_slots[i].thread.id, sig) != 0)
                g_slots[i].state.store(Idle);   // the thread is gone
        for (;;) {
            bool pending = false;
            for (int i = 0; i < n; ++i) {
                const int state = g_slots[i].state.load(std::memory_order_acquire);
                pending = pending || state == Requested || state == Walking;
            }
            if (!pending || nowMs() > deadline)
                break;
            sleepMs(1);
        }
        // Give up on the silent ones; a thread already walking finishes first.
        for (int i = 0; i < n; ++i) {
            int requested = Requested;
            g_slots[i].state.compare_exchange_strong(requested, Idle);
            while (g_slots[i].state.load() == Walking && nowMs() < deadline + timeoutMs)
                sleepMs(1);
        }
    }

    for (int i = 0; i < n; ++i) {
        CapturedThread& t = g_slots[i].thread;
        if (g_slots[i].state.load(std::memory_order_acquire) != Done) {
            if (t.answer == Answer::Walked)
                t.answer = Answer::Silent;
            t.count = 0;
        }
        visit(t, context);
    }
    g_busy.store(false, std::memory_order_release);
    return n;
}

} // namespace vantrel::crash::threads
