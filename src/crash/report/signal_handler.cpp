// The fatal-signal handler of the failing process.
//
// Everything it needs is prepared at installation: the report folder, the
// argument vector of the fresh process, the alternate stack. In the handler
// itself: no allocation, no locks of ours shared with normal code, no stdio,
// only system calls and libunwind's signal-safe local walk. It writes the
// handoff file (signal_report_writer.cpp), starts the fresh process that
// shows the box, lets it read the other threads from outside (or has them
// walk themselves when it may not), and lets the signal take its default
// course so the parent (shell, debugger, test) sees the real cause of death.
//
// The handlers are installed twice. A constructor of the highest priority
// installs them before any other static initialisation of the executable
// runs, so that a crash there is reported too; no report folder exists then,
// so the handoff goes into an anonymous file that the fresh process reads
// through its inherited descriptor. installSignalHandlers, called from the
// program's installation, then sets the report folder and the command line.
#include "crash/report/signal_handoff.h"

#include "crash/report/private_files.h"
#include "crash/report/safe_io.h"
#include "crash/report/signal_report_format.h"
#include "crash/report/system_info.h"
#include "crash/report/thread_stacks.h"
#include "crash/report/throw_site.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

extern char** environ;

namespace vantrel::crash {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxArgs = 256;
// How long the failing process waits for the fresh one to let it go: a
// start that hangs (a stalled file system) must not keep it for ever.
constexpr int kReleaseWaitMs = 10000;

// The descriptors under which the fresh process finds an anonymous handoff,
// and the lock of the report folder that keeps it from being cleaned.
constexpr int kHandoffFd = kHandoffDescriptor;
constexpr int kLockFd = kFolderLockDescriptor;
constexpr int kReleaseFd = kReleaseDescriptor;
constexpr int kProgramFd = kProgramDescriptor;
constexpr int kThreadsFd = kThreadsDescriptor;
constexpr int kTopFd = kThreadsFd;   // the highest of the fixed places
constexpr char kHandoffFdPath[] = "/proc/self/fd/3";

// Set by the early installation and again by installSignalHandlers, both
// before the program's own threads exist; read-only otherwise.
char g_reportDir[PATH_MAX];          // empty: no folder yet, hand off anonymously
char g_exe[PATH_MAX];
char* g_childArgv[kMaxArgs + 4];
// This process shows another one's report (it was started with
// "--crash-report FILE"): a crash of its own is written beside FILE, but
// it must not start yet another process, which could go on for ever.
bool g_isHandoverProcess = false;
std::time_t g_processStart = 0;
int g_exeFd = -1;                   // the executable, opened at installation
int g_dirFd = -1;                   // the report folder, opened at installation
int g_lockFd = -1;                  // the report folder's lock, taken at installation
int g_helperFd = -1;                // the report program, opened at load time (-1: none)
const char* g_reportOption = kCrashReportOption;
constexpr int kMaxSpares = 16;
int g_spareFds[kMaxSpares];
std::atomic<int> g_spareCount{0};

// Used by the one thread that owns the handler.
char g_reportPath[PATH_MAX];
std::atomic<pid_t> g_owner{0};

void dieBySignal(int sig, const siginfo_t* info)
{
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    // A signal that was sent (abort, kill) is sent again; a fault simply
    // repeats when the handler returns to the faulting instruction.
    if (info->si_code <= 0 || sig == SIGABRT)
        syscall(SYS_tgkill, syscall(SYS_getpid), safe::threadId(), sig);
}

// In the child before exec: the anonymous handoff (`handoffFd`, -1: none)
// goes to kHandoffFd, the report folder's lock (`lockFd`, -1: none) to
// kLockFd, the write end of the release pipe to kReleaseFd, the failing
// program's file (`program`, -1: none) to kProgramFd and the read end of
// the threads pipe (`threads`, -1: none) to kThreadsFd, all inherited by
// the fresh process; `exe`, what is exec'd (close-on-exec), stays open
// wherever it ends up; every other descriptor above stderr is closed.
void arrangeDescriptors(int handoffFd, int lockFd, int release, int program, int threads, int& exe)
{
    struct Place {
        int* fd;
        int target;
    };
    const Place places[] = {{&handoffFd, kHandoffFd}, {&lockFd, kLockFd}, {&release, kReleaseFd},
                            {&program, kProgramFd},   {&threads, kThreadsFd}};
    // Out of the way of the fixed places first.
    for (int* fd : {&handoffFd, &lockFd, &release, &program, &threads, &exe})
        if (*fd >= 0 && *fd <= kTopFd)
            *fd = ::fcntl(*fd, F_DUPFD_CLOEXEC, kTopFd + 1);
    for (const Place& p : places)
        if (*p.fd >= 0)
            ::dup2(*p.fd, p.target);   // dup2 clears close-on-exec
    const int top = exe > kTopFd ? exe : kTopFd;
    for (int fd = kHandoffFd; fd <= top; ++fd) {
        bool placed = fd == exe;
        for (const Place& p : places)
            placed = placed || (fd == p.target && *p.fd >= 0);
        if (!placed)
            ::close(fd);
    }
    // close_range (Linux 5.9) closes the rest in one call; older kernels
    // get a bounded loop.
    if (syscall(SYS_close_range, static_cast<unsigned>(top + 1), ~0u, 0u) != 0) {
        rlimit lim{};
        const rlim_t max = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 65536 ? lim.rlim_cur : 65536;
        for (int fd = top + 1; fd < static_cast<int>(max); ++fd)
            ::close(fd);
    }
}

long long nowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Starts the fresh process that shows the box. A raw fork: glibc's fork()
// runs atfork handlers and takes the heap locks, which the crashed thread
// may hold. Returns once the fresh process lets this one go (it has the
// screenshot, or takes none), or failed to start, or after the bound.
// Meanwhile the fresh process reads the other threads from outside, or asks
// this one to have them walk themselves into the handoff `fd`.
// Only the standard descriptors, an anonymous handoff (`fd` when
// `anonymous`), the folder's lock and the two pipes reach the fresh
// process: descriptors the program opened without close-on-exec (sockets,
// pipes, locked files) must not outlive it there. Returns whether the other
// threads are in the handoff.
bool handOver(int fd, bool anonymous)
{
    int release[2];
    int threads[2];
    if (pipe2(release, O_CLOEXEC) != 0)
        return false;
    bool threadsTaken = false;
    if (pipe2(threads, O_CLOEXEC) != 0) {
        // No way to tell the fresh process (out of descriptors): walked
        // here, before it reads the handoff.
        threads[0] = threads[1] = -1;
        writeOtherThreads(fd);
        threadsTaken = true;
    }
    // A fresh process that ends early must not end this one by SIGPIPE: the
    // parent is to see the real cause of death.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    const long child = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (child == 0) {
        ::close(release[0]);
        if (threads[1] >= 0)
            ::close(threads[1]);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);   // exec keeps the mask
        // The report program when there is one, the failing program's own
        // file (which the report program names addresses from) passed on.
        int program = -1;
        int exeFd = g_exeFd;
        if (g_helperFd >= 0) {
            program = g_exeFd >= 0 ? g_exeFd : ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
            exeFd = g_helperFd;
        }
        arrangeDescriptors(anonymous ? fd : -1, anonymous ? -1 : g_lockFd, release[1], program, threads[0], exeFd);
        // A process that ran out of its own memory limit: the fresh one
        // starts with as much as the limit's ceiling allows.
        for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
            rlimit lim{};
            if (getrlimit(resource, &lim) == 0 && lim.rlim_cur != lim.rlim_max) {
                lim.rlim_cur = lim.rlim_max;
                setrlimit(resource, &lim);
            }
        }
        // The file opened at installation, even when its path names a newer
        // one by now.
        if (exeFd >= 0)
            syscall(SYS_execveat, exeFd, "", g_childArgv, environ, AT_EMPTY_PATH);
        execve(g_exe, g_childArgv, environ);   // the program itself, by path
        ssize_t ignored = ::write(kReleaseFd, &kStartFailed, 1);
        (void)ignored;
        syscall(SYS_exit_group, 127);
    }
    ::close(release[1]);
    if (threads[0] >= 0)
        ::close(threads[0]);
    if (child > 0 && threads[1] >= 0) {
        // Yama's restricted mode lets no child trace its parent unless the
        // parent names it.
        prctl(PR_SET_PTRACER, child, 0, 0, 0);
        ssize_t ignored = ::write(threads[1], &kTraceMe, 1);
        (void)ignored;
        const long long deadline = nowMs() + kReleaseWaitMs;
        for (long long left; (left = deadline - nowMs()) > 0;) {
            const int said = waitForRelease(release[0], static_cast<int>(left));
            if (said == kThreadsRead) {
                threadsTaken = true;
            } else if (said == kWalkThreads) {
                writeOtherThreads(fd);
                threadsTaken = true;
                ignored = ::write(threads[1], &kThreadsWritten, 1);
            } else {
                break;
            }
        }
    } else if (child > 0) {
        waitForRelease(release[0], kReleaseWaitMs);
    }
    if (threads[1] >= 0)
        ::close(threads[1]);
    ::close(release[0]);
    return threadsTaken;
}

// Opens the handoff: signal-PID.report in the report folder, or an
// anonymous file when there is no folder (yet) or it cannot be written.
// Sets g_reportPath to the path the fresh process opens.
int openHandoff(bool& anonymous)
{
    char num[24];
    anonymous = false;
    if (g_reportDir[0]) {
        g_reportPath[0] = 0;
        safe::append(g_reportPath, sizeof g_reportPath, g_reportDir);
        safe::append(g_reportPath, sizeof g_reportPath, "/signal-");
        safe::append(g_reportPath, sizeof g_reportPath, safe::formatDec(syscall(SYS_getpid), num));
        safe::append(g_reportPath, sizeof g_reportPath, ".report");
        // In the folder opened at installation, whatever its path names by now.
        const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
        const int fd = g_dirFd >= 0 ? ::openat(g_dirFd, g_reportPath + std::strlen(g_reportDir) + 1, flags, 0600)
                                    : ::open(g_reportPath, flags, 0600);
        if (fd >= 0)
            return fd;
    }
    const int fd = static_cast<int>(syscall(SYS_memfd_create, "vantrel-signal-report", 0u));
    if (fd < 0)
        return -1;
    anonymous = true;
    g_reportPath[0] = 0;
    safe::append(g_reportPath, sizeof g_reportPath, kHandoffFdPath);
    return fd;
}

void onFatalSignal(int sig, siginfo_t* info, void* context)
{
    const pid_t me = safe::threadId();
    pid_t owner = 0;
    if (!g_owner.compare_exchange_strong(owner, me)) {
        if (owner == me) {   // a fault while reporting: give up at once
            dieBySignal(sig, info);
            return;
        }
        for (;;)             // another thread reports; the process ends with it
            pause();
    }

    releaseSpareDescriptors();   // room for the report when the process ran out
    bool anonymous = false;
    const int fd = openHandoff(anonymous);
    safe::Writer err(STDERR_FILENO);
    err.str("fatal signal ").dec(sig).str(" in thread ").dec(me);
    if (fd >= 0) {
        // The other threads later: read from outside by the fresh process
        // while this one waits, so that no signal wakes their sleeping calls.
        // A process that starts no fresh one has them walk themselves.
        writeSignalReport(fd, sig, info, static_cast<ucontext_t*>(context), g_processStart, g_isHandoverProcess);
        if (anonymous)
            err.chr('\n').flush();
        else
            err.str("; report in ").str(g_reportPath).chr('\n').flush();
        // No fresh process took them (none could be started, or it ended
        // first): walked here, for whoever reads the file.
        if (!g_isHandoverProcess && !handOver(fd, anonymous))
            writeOtherThreads(fd);
        ::close(fd);
    } else {
        err.str("; no report could be written\n").flush();
    }
    dieBySignal(sig, info);
}

// exe --crash-report FILE, then the original arguments, so that the fresh
// process can offer "restart application" with the same command line.
void setChildArguments(char** argv)
{
    int n = 0;
    g_childArgv[n++] = g_exe;
    g_childArgv[n++] = const_cast<char*>(g_reportOption);
    g_childArgv[n++] = g_reportPath;
    for (int i = 1; argv && argv[0] && argv[i] && n < kMaxArgs + 3; ++i)
        g_childArgv[n++] = strdup(argv[i]);
    g_childArgv[n] = nullptr;
}

void installHandlers()
{
    ensureAltSignalStack();
    threads::installStackRequestHandler();
    prepareSignalReportWriter();

    // libunwind fills its caches on first use; doing that now keeps the
    // handler's walk short and free of first-time work.
    void* warm[4];
    unw_backtrace(warm, 4);

    struct sigaction sa{};
    sa.sa_sigaction = onFatalSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int sig : kFatalSignals)
        sigaction(sig, &sa, nullptr);
}

// The report program beside this executable, or where it is installed
// (private_files.h). Plain system calls: this runs before the C++ run-time
// is set up.
void openReportProgram()
{
    char path[PATH_MAX];
    if (findPrivateFile(g_exe, kReportProgramName, VANTREL_REPORT_PROGRAM_RELATIVE_DIR, VANTREL_REPORT_PROGRAM_DIR,
                        path, sizeof path))
        g_helperFd = ::open(path, O_RDONLY | O_CLOEXEC);
}

// Runs before every other constructor of the executable (glibc hands ELF
// constructors the program's arguments), unless the program's own
// .preinit_array entry ran it earlier still.
__attribute__((constructor(101))) void installEarly(int argc, char** argv, char** envp)
{
    installSignalHandlersEarly(argc, argv, envp);
}

} // namespace

// The fresh process, started as "PROGRAM --crash-report FILE ...", writes a
// crash of its own beside FILE.
void installSignalHandlersEarly(int argc, char** argv, char**)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const ssize_t n = readlink("/proc/self/exe", g_exe, sizeof g_exe - 1);
    if (n <= 0)
        return;
    g_exe[n] = 0;
    g_isHandoverProcess = argc >= 3 && argv && isReportOption(argv[1]);
    if (!g_isHandoverProcess)
        openReportProgram();
    if (g_isHandoverProcess && std::strncmp(argv[2], "/proc/", 6) != 0) {
        std::snprintf(g_reportDir, sizeof g_reportDir, "%s", argv[2]);
        char* slash = std::strrchr(g_reportDir, '/');
        if (slash)
            *slash = 0;
        else
            std::snprintf(g_reportDir, sizeof g_reportDir, ".");
    }
    g_processStart = processStartTime(getpid());
    setChildArguments(argv);
    installHandlers();
}

int waitForRelease(int fd, int timeoutMs)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long deadline = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + timeoutMs;
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long left = deadline - (now.tv_sec * 1000LL + now.tv_nsec / 1000000);
        if (left <= 0)
            return -1;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -1;
        char byte = 0;
        ssize_t n;
        do
            n = ::read(fd, &byte, 1);
        while (n < 0 && errno == EINTR);
        return n == 1 ? static_cast<unsigned char>(byte) : 0;
    }
}

void setWindowlessReport()
{
    g_reportOption = kCrashReportTextOption;
    g_childArgv[1] = const_cast<char*>(g_reportOption);
}

int reportProgramDescriptor()
{
    return g_helperFd;
}

void setFatalRoadReserve(int exeFd, int dirFd, int lockFd, const int* spareFds, int count)
{
    g_exeFd = exeFd;
    g_dirFd = dirFd;
    g_lockFd = lockFd;
    int n = 0;
    for (; n < count && n < kMaxSpares; ++n)
        g_spareFds[n] = spareFds[n];
    g_spareCount = n;
}

void releaseSpareDescriptors()
{
    for (int n = g_spareCount.exchange(0); n > 0; --n)
        ::close(g_spareFds[n - 1]);
}

void installSignalHandlers(const std::string& reportDir, const std::string& exe, char** argv)
{
    if (!unwinderIsLibgcc())
        std::fprintf(stderr, "vantrel: _Unwind_RaiseException comes from %s, not libgcc_s: every throw is slow\n",
                     unwinderLibrary().c_str());
    std::snprintf(g_reportDir, sizeof g_reportDir, "%s", reportDir.c_str());
    std::snprintf(g_exe, sizeof g_exe, "%s", exe.c_str());
    if (!g_processStart)
        g_processStart = processStartTime(getpid());
    setChildArguments(argv);
    installHandlers();
}

void removeSignalHandlers()
{
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : kFatalSignals)
        sigaction(sig, &dfl, nullptr);
}

} // namespace vantrel::crash
