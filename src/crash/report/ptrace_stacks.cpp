/*
 * Reads thread stacks of a process from outside with ptrace. readThreadsFromOutside seizes every
 * thread, interrupts them all, waits for their stops under one deadline, walks each stopped thread
 * with libunwind, detaches all, and only then calls `visit`. readOwnThreadsFromOutside forks a
 * child that does this to its parent once it gets a go byte, and the child streams raw
 * CapturedThread records back over a pipe. The parent keeps those records only if the child exits
 * with status 0. appendThreadsFromOutside writes the records to a handoff descriptor and closes
 * the list with an end record.
 */
#include "crash/report/ptrace_stacks.h"

#include "crash/report/safe_io.h"
#include "crash/report/signal_handoff.h"
#include "crash/report/signal_report_format.h"

#include <libunwind-ptrace.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace vantrel::crash::threads {
namespace {

// `seized` means still attached, so it must be detached; `stopped` means waitpid reported a stop,
// so the thread can be walked.
struct Traced {
    CapturedThread thread {};
    bool seized = false;
    bool stopped = false;
    int signal = 0;   // a signal that arrived while stopped: given back on detach
};

std::vector<pid_t> threadsOf(pid_t pid)
{
    std::vector<pid_t> ids;
    const std::string path = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = opendir(path.c_str())) {
        // Entries whose name does not start with a digit ("." and "..") are skipped.
        while (dirent* d = readdir(dir))
            if (d->d_name[0] >= '0' && d->d_name[0] <= '9')
                ids.push_back(static_cast<pid_t>(std::atoi(d->d_name)));
        closedir(dir);
    }
    return ids;
}

// Waits for a seized thread's stop until `deadline`. A stop of the
// interrupt or of job control carries PTRACE_EVENT_STOP; any other is a
// signal on its way to the thread, which it gets back on detach.
void awaitStop(Traced& t, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        int status = 0;
        // Polls with WNOHANG and 200 µs sleeps so that the shared deadline is honoured; __WALL is
        // needed to wait for threads, which are not ordinary children.
        const pid_t got = waitpid(t.thread.id, &status, __WALL | WNOHANG);
        if (got == t.thread.id) {
            if (!WIFSTOPPED(status)) {   // it ended meanwhile
                t.seized = false;
                return;
            }
            t.stopped = true;
            // The top bits of the status carry the ptrace event; a stop without PTRACE_EVENT_STOP
            // is a signal on its way to the thread, which it gets back on detach.
            if (status >> 16 != PTRACE_EVENT_STOP)
                t.signal = WSTOPSIG(status);
            return;
        }
        // On timeout `stopped` stays false: the thread is detached without a walk and reported
        // Silent.
        if ((got < 0 && errno != EINTR) || std::chrono::steady_clock::now() > deadline)
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void walk(unw_addr_space_t space, CapturedThread& t)
{
    void* upt = _UPT_create(t.id);
    if (!upt)
        return;
    unw_cursor_t cursor;
    if (unw_init_remote(&cursor, space, upt) == 0) {
        do {
            unw_word_t ip = 0;
            // The walk ends at a zero or unreadable instruction pointer, at kMaxFrames, or when
            // unw_step reports no further frame.
            if (unw_get_reg(&cursor, UNW_REG_IP, &ip) < 0 || ip == 0)
                break;
            t.frames[t.count++] = ip;
        } while (t.count < kMaxFrames && unw_step(&cursor) > 0);
    }
    _UPT_destroy(upt);
    t.answer = t.count > 0 ? Answer::Walked : Answer::Silent;
}

void letGo(std::vector<Traced>& threads)
{
    for (Traced& t : threads)
        if (t.seized)
            ptrace(PTRACE_DETACH, t.thread.id, nullptr, reinterpret_cast<void*>(static_cast<long>(t.signal)));
}

} // namespace

Outside readThreadsFromOutside(pid_t pid, pid_t skip, int timeoutMs, void (*visit)(const CapturedThread&, void*),
                               void* context)
{
    std::vector<Traced> threads;
    for (pid_t id : threadsOf(pid)) {
        // The skipped thread is left alone, and threads beyond kMaxThreads are dropped without
        // being seized.
        if (id == skip || threads.size() >= kMaxThreads)
            continue;
        Traced t;
        t.thread.id = id;
        t.thread.answer = Answer::Silent;
        threadName(id, t.thread.name, pid);
        if (ptrace(PTRACE_SEIZE, id, nullptr, nullptr) == 0)
            t.seized = true;
        else if (errno == ESRCH)
            continue;   // ended meanwhile
        else {
            // Any other failure means tracing is refused: threads already seized are detached and
            // `visit` is never called.
            letGo(threads);
            return Outside::Refused;
        }
        threads.push_back(t);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // All threads are interrupted before any stop is awaited, so their stacks are of nearly the
    // same moment.
    for (Traced& t : threads)
        if (ptrace(PTRACE_INTERRUPT, t.thread.id, nullptr, nullptr) != 0)
            t.seized = false;   // ended between the seize and now
    for (Traced& t : threads)
        if (t.seized)
            awaitStop(t, deadline);

    unw_addr_space_t space = unw_create_addr_space(&_UPT_accessors, 0);
    if (space) {
        // The address space is shared across threads, so unwind information cached for one module
        // is reused for the next thread.
        unw_set_caching_policy(space, UNW_CACHE_GLOBAL);
        for (Traced& t : threads)
            if (t.stopped)
                walk(space, t.thread);
        unw_destroy_addr_space(space);
    }
    // Detaching before visiting means `visit` runs with no thread of the target held stopped.
    letGo(threads);
    for (const Traced& t : threads)
        visit(t.thread, context);
    return Outside::Read;
}

namespace {

// In the child: every record as it is, through the pipe.
void sendThread(const CapturedThread& t, void* out)
{
    const char* p = reinterpret_cast<const char*>(&t);
    // Loops over short writes; a failed write ends the child with status 4, which the parent reads
    // as failure.
    for (std::size_t left = sizeof t; left > 0;) {
        const ssize_t n = ::write(*static_cast<int*>(out), p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(4);
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Reads what the child sends until it closes the pipe, or `deadline`.
bool receive(int fd, std::vector<CapturedThread>& threads, std::chrono::steady_clock::time_point deadline)
{
    CapturedThread t;
    std::size_t got = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p {fd, POLLIN, 0};
        // A timeout or interrupted poll goes back to the deadline check, so the wait never exceeds
        // the bound.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;   // a signal of our own, or the bound
        const ssize_t n = ::read(fd, reinterpret_cast<char*>(&t) + got, sizeof t - got);
        // End of file counts as success only when no record is half received.
        if (n == 0)
            return got == 0;
        if (n < 0)
            continue;
        got += static_cast<std::size_t>(n);
        if (got == sizeof t) {
            threads.push_back(t);
            got = 0;
        }
    }
}

} // namespace

bool readOwnThreadsFromOutside(pid_t skip, int timeoutMs, void (*visit)(const CapturedThread&, void*),
                               void* context)
{
    // `result` carries records from child to parent; `go` carries the start byte from parent to
    // child, so the child traces only after PR_SET_PTRACER has named it.
    int result[2], go[2];
    if (pipe2(result, O_CLOEXEC) != 0)
        return false;
    if (pipe2(go, O_CLOEXEC) != 0) {
        ::close(result[0]);
        ::close(result[1]);
        return false;
    }
    const pid_t self = getpid();
    // glibc's fork: the child may allocate (its heap locks are reset).
    const pid_t child = fork();
    if (child == 0) {
        removeSignalHandlers();   // a fault here is no error of the program's
        ::close(result[0]);
        ::close(go[1]);
        char word = 0;
        while (::read(go[0], &word, 1) < 0 && errno == EINTR) {
        }
        if (word != kTraceMe)
            _exit(1);
        // Exit status 0 only for Outside::Read; 3 when tracing was refused.
        _exit(readThreadsFromOutside(self, skip, timeoutMs, sendThread, &result[1]) == Outside::Read ? 0 : 3);
    }
    ::close(result[1]);
    ::close(go[0]);
    std::vector<CapturedThread> threads;
    bool read = false;
    if (child > 0) {
        // Yama's restricted mode lets no child trace its parent unless the
        // parent names it; taken back once the child has ended.
        prctl(PR_SET_PTRACER, child, 0, 0, 0);
        if (::write(go[1], &kTraceMe, 1) == 1)
            read = receive(result[0], threads, std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * timeoutMs + 1000));
        if (!read)
            kill(child, SIGKILL);
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        prctl(PR_SET_PTRACER, 0, 0, 0, 0);
        // Records count only when every one arrived and the child exited with status 0; otherwise
        // all are dropped.
        read = read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ::close(result[0]);
    ::close(go[1]);
    if (!read)
        return false;
    for (const CapturedThread& t : threads)
        visit(t, context);
    return true;
}

bool appendThreadsFromOutside(int fd, pid_t pid, pid_t skip)
{
    safe::Writer w(fd);
    // The end record is written only when tracing succeeded; on refusal nothing at all is written.
    if (readThreadsFromOutside(pid, skip, kAnswerTimeoutMs, writeThreadRecord, &w) != Outside::Read)
        return false;
    w.str(kRecEnd).chr('\n');
    return true;
}

} // namespace vantrel::crash::threads
