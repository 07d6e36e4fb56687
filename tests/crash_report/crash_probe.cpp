// A program that fails in known places, for the crash report's tests.
//
//   crash_probe throw [plain]     throws from throwFromNamedFunction, catches,
//                                 prints the report ("plain": no relative
//                                 addresses or lines)
//   crash_probe throwsite HOW     the same exception reaches the catch by
//                                 another road: rethrow, future, made
//                                 (std::make_exception_ptr), thread
//   crash_probe classname KIND    throws one of the kinds of objects the class
//                                 names are told from (int, text, derived,
//                                 nested) and prints the report
//   crash_probe oom               exhausts memory (within an address-space
//                                 limit), keeps it, reports the bad_alloc
//   crash_probe SIGNAL DIR ARGS   installs the signal handlers (report folder
//                                 DIR) and fails: segv, nullcall, abort, fpe,
//                                 overflow, sent (SIGSEGV sent by kill),
//                                 assert
//   crash_probe early DIR ARGS    writes through null during static
//                                 initialisation, before main
//   crash_probe --crash-report FILE ARGS
//                                 the fresh process after a fatal signal:
//                                 prints the report read from FILE and ARGS
//
// Two named threads wait in waitInNamedFunction meanwhile, so that the
// report must list other threads' stacks. Lines the tests look for carry a
// "probe:" comment.
#include "base/exception.h"
#include "crash/report/exception_info.h"
#include "crash/report/report.h"
#include "crash/report/signal_handoff.h"
#include "crash/report/throw_site.h"

#include <climits>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#undef NDEBUG   // the probe's assertion stays in every build type
#include <cassert>

namespace {

using vantrel::Exception;
VANTREL_EXCEPTION_CLASS(EProbeError, Exception);

std::mutex g_mutex;
std::condition_variable g_wake;
bool g_release = false;
int* volatile g_null = nullptr;
int (*volatile g_nullCallback)(int) = nullptr;
volatile int g_zero = 0;

__attribute__((noinline)) void waitInNamedFunction()
{
    std::unique_lock lock(g_mutex);
    g_wake.wait(lock, [] { return g_release; });   // probe: waiting
}

// Two threads that wait in waitInNamedFunction, and one that does the same
// with every signal blocked (it cannot be asked for its stack).
std::vector<std::thread> startWaiters()
{
    const char* const names[] = {"probe-waiter", "probe-waiter", "probe-blocker"};
    std::vector<std::thread> waiters;
    for (const char* name : names)
        waiters.emplace_back([name] {
            if (std::strcmp(name, "probe-blocker") == 0) {
                sigset_t all;
                sigfillset(&all);
                pthread_sigmask(SIG_BLOCK, &all, nullptr);
            }
            pthread_setname_np(pthread_self(), name);
            waitInNamedFunction();
        });
    // Every waiter has its name (and its mask) before the report lists them.
    for (;;) {
        std::size_t named = 0;
        for (std::size_t i = 0; i < waiters.size(); ++i) {
            char name[16] = {};
            pthread_getname_np(waiters[i].native_handle(), name, sizeof name);
            named += std::strcmp(name, names[i]) == 0;
        }
        if (named == waiters.size())
            return waiters;
        std::this_thread::yield();
    }
}

void stopWaiters(std::vector<std::thread>& waiters)
{
    {
        std::lock_guard lock(g_mutex);
        g_release = true;
    }
    g_wake.notify_all();
    for (auto& t : waiters)
        t.join();
}

__attribute__((noinline)) void throwFromNamedFunction(int code)
{
    if (code > 0)
        throw EProbeError("probe failure " + std::to_string(code));   // probe: throw site
}

__attribute__((noinline)) std::exception_ptr makeExceptionInNamedFunction(int code)
{
    return std::make_exception_ptr(EProbeError("probe failure " + std::to_string(code)));   // probe: made
}

class ProbeRuntimeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class ProbeDiskError : public ProbeRuntimeError {
public:
    using ProbeRuntimeError::ProbeRuntimeError;
};

__attribute__((noinline)) void throwInnermost()
{
    throw ProbeDiskError("disk full");   // probe: innermost
}

__attribute__((noinline)) void throwMiddle()
{
    try {
        throwInnermost();
    } catch (...) {
        std::throw_with_nested(std::runtime_error("cannot save"));   // probe: middle
    }
}

__attribute__((noinline)) void throwOuter()
{
    try {
        throwMiddle();
    } catch (...) {
        std::throw_with_nested(EProbeError("conversion failed"));
    }
}

__attribute__((noinline)) void throwKind(const std::string& kind)
{
    if (kind == "int")
        throw 42;
    if (kind == "text")
        throw "plain text";
    if (kind == "derived")
        throw ProbeDiskError("disk full");
    if (kind == "nested")
        throwOuter();
}

// Where the exhausted memory is kept: a fixed table, so that running out
// needs no container that grows.
void* volatile g_hoard[1 << 16];

// Sets an address-space limit a little above what the process uses now and
// allocates until nothing is left; the memory stays taken.
__attribute__((noinline)) void exhaustMemory()
{
    long sizeKb = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "VmSize: %ld", &sizeKb) == 1)
                break;
        std::fclose(status);
    }
    const rlimit limit{rlim_t(sizeKb + 128 * 1024) * 1024, rlim_t(sizeKb + 128 * 1024) * 1024};
    if (sizeKb == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
        std::exit(2);
    for (std::size_t i = 0; i < sizeof g_hoard / sizeof g_hoard[0]; ++i)
        g_hoard[i] = ::operator new(1 << 16);   // probe: exhausted
}

// What a handler does before it reports: throws and catches more than a
// few exceptions of its own.
void throwAndCatchInner()
{
    for (int i = 0; i < 6; ++i) {
        try {
            throw std::runtime_error("inner " + std::to_string(i));
        } catch (const std::exception&) {
        }
    }
}

// The exception of throwFromNamedFunction (or makeExceptionInNamedFunction)
// as it reaches a catch by road `how`.
std::exception_ptr caughtBy(const std::string& how)
{
    try {
        if (how == "rethrow") {
            try {
                throwFromNamedFunction(42);
            } catch (...) {
                throwAndCatchInner();
                throw;
            }
        } else if (how == "future") {
            auto result = std::async(std::launch::async, [] { throwFromNamedFunction(42); });
            throwAndCatchInner();
            result.get();
        } else if (how == "made") {
            const std::exception_ptr made = makeExceptionInNamedFunction(42);
            throwAndCatchInner();
            std::rethrow_exception(made);
        } else if (how == "thread") {
            std::exception_ptr fromThread;
            std::thread([&] {
                try {
                    throwFromNamedFunction(42);
                } catch (...) {
                    fromThread = std::current_exception();
                }
            }).join();
            throwAndCatchInner();
            std::rethrow_exception(fromThread);
        }
    } catch (...) {
        const std::exception_ptr caught = std::current_exception();
        throwAndCatchInner();
        return caught;
    }
    return {};
}

__attribute__((noinline)) int writeThroughNull()
{
    *g_null = 42;   // probe: null write
    return g_zero;
}

__attribute__((noinline)) int callThroughNull()
{
    return g_nullCallback(3) + g_zero;   // probe: null call
}

__attribute__((noinline)) int abortFromNamedFunction()
{
    std::abort();   // probe: abort call
}

__attribute__((noinline)) int sendSignalToSelf()
{
    kill(getpid(), SIGSEGV);   // probe: sent
    return g_zero;
}

__attribute__((noinline)) int assertFromNamedFunction()
{
    assert(g_zero == 1 && "probe assertion");   // probe: assertion
    return g_zero;
}

__attribute__((noinline)) int divideByZero(int x)
{
    return x / g_zero;   // probe: division
}

__attribute__((noinline)) int recurseWithoutEnd(int depth)
{
    volatile char frame[256];
    frame[depth % 256] = static_cast<char>(depth);
    // g_zero keeps the compiler from seeing the recursion never ends.
    return g_zero == 0 ? recurseWithoutEnd(depth + 1) + frame[0] : 0;   // probe: recursion
}

__attribute__((noinline)) void crashInStaticInitialisation()
{
    *g_null = 7;   // probe: static initialisation
}

// Runs before main: with "early" as the first argument, it crashes there.
struct StaticInitialisation {
    StaticInitialisation()
    {
        char cmdline[256] = {};
        const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
        const ssize_t n = fd >= 0 ? ::read(fd, cmdline, sizeof cmdline - 1) : 0;
        if (fd >= 0)
            ::close(fd);
        const std::size_t first = std::strlen(cmdline) + 1;
        if (n > 0 && first < static_cast<std::size_t>(n) && std::strcmp(cmdline + first, "early") == 0)
            crashInStaticInitialisation();
    }
} g_staticInitialisation;

void printReport(const vantrel::crash::ErrorInfo& info, bool plain)
{
    vantrel::crash::ReportOptions options;
    options.programName = "crash_probe";
    options.version = "1.0.0.2";
    options.limitDisAsm = 5;
    options.showRelAddrs = options.showRelLines = !plain;
    std::vector<vantrel::crash::ReportSection> sections;
    for (const auto& title : vantrel::crash::sectionTitles(info))
        sections.push_back({title, vantrel::crash::computeSection(title, info, options)});
    std::cout << vantrel::crash::formatReport(sections) << std::flush;
}

int failBySignal(const std::string& how)
{
    if (how == "segv")
        return writeThroughNull();
    if (how == "nullcall")
        return callThroughNull();
    if (how == "abort")
        return abortFromNamedFunction();
    if (how == "sent")
        return sendSignalToSelf();
    if (how == "assert")
        return assertFromNamedFunction();
    if (how == "fpe")
        return divideByZero(7);
    if (how == "overflow") {
        std::thread overflow([] {
            pthread_setname_np(pthread_self(), "probe-overflow");
            recurseWithoutEnd(0);
        });
        overflow.join();
    }
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    if (mode == "--crash-report" && argc >= 3) {
        vantrel::crash::ErrorInfo info;
        if (!vantrel::crash::loadSignalReport(argv[2], info)) {
            std::cout << "no report\n";
            return 3;
        }
        // The failing process's other threads, each walked by itself (this
        // probe reads none from outside).
        if (vantrel::crash::takeFailingThreads(argv[2], info.pid, info.threadId, nullptr)
            && !vantrel::crash::loadSignalReport(argv[2], info)) {
            std::cout << "no report\n";
            return 3;
        }
        std::cout << "arguments:";
        for (int i = 3; i < argc; ++i)
            std::cout << " " << argv[i];
        std::cout << "\ndescriptors:";   // each as NUMBER=TARGET
        if (DIR* fds = opendir("/proc/self/fd")) {
            while (const dirent* d = readdir(fds))
                if (d->d_name[0] != '.' && std::atoi(d->d_name) != dirfd(fds)) {
                    char target[PATH_MAX] = {};
                    readlinkat(dirfd(fds), d->d_name, target, sizeof target - 1);
                    std::cout << " " << d->d_name << "=" << target;
                }
            closedir(fds);
        }
        std::cout << "\n";
        printReport(info, false);
        return 0;
    }
    if (mode == "throw") {
        std::cout << "unwinder: " << vantrel::crash::unwinderLibrary() << "\n";
        auto waiters = startWaiters();
        try {
            throwFromNamedFunction(42);
        } catch (...) {
            // A handler that throws and catches on its own before it asks
            // must not lose the first exception's stack.
            const std::exception_ptr caught = std::current_exception();
            try {
                throw std::runtime_error("inner");
            } catch (const std::exception&) {
            }
            printReport(vantrel::crash::errorInfoForException(caught), argc > 2 && std::string(argv[2]) == "plain");
        }
        stopWaiters(waiters);
        return 0;
    }
    if (mode == "classname" && argc > 2) {
        try {
            throwKind(argv[2]);
        } catch (...) {
            printReport(vantrel::crash::errorInfoForException(std::current_exception()), false);
        }
        return 0;
    }
    if (mode == "oom") {
        auto waiters = startWaiters();
        try {
            exhaustMemory();
        } catch (...) {
            printReport(vantrel::crash::errorInfoForException(std::current_exception()), false);
        }
        stopWaiters(waiters);
        return 0;
    }
    if (argc < 3)
        return 2;
    if (mode == "throwsite") {
        auto waiters = startWaiters();
        const std::exception_ptr caught = caughtBy(argv[2]);
        if (caught)
            printReport(vantrel::crash::errorInfoForException(caught), false);
        stopWaiters(waiters);
        return caught ? 0 : 2;
    }
    char exe[PATH_MAX] = {};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0)
        return 2;
    // The fresh process gets the arguments after the report folder.
    std::vector<char*> rest = {argv[0]};
    for (int i = 3; i < argc; ++i)
        rest.push_back(argv[i]);
    rest.push_back(nullptr);
    vantrel::crash::installSignalHandlers(argv[2], exe, rest.data());
    // A descriptor opened without close-on-exec, which the fresh process
    // must not inherit.
    const int inheritable = ::open((std::string(argv[2]) + "/inheritable").c_str(), O_WRONLY | O_CREAT, 0600);
    (void)inheritable;
    auto waiters = startWaiters();
    const int result = failBySignal(mode);
    stopWaiters(waiters);
    return result;
}
