// The fatal-signal handler of the failing process.
//
// Everything it needs is prepared at installation: the report folder, the
// argument vector of the fresh process, the alternate stack. In the handler
// itself: no allocation, no locks of ours shared with normal code, no stdio,
// only system calls and libunwind's signal-safe local walk. It writes the
// handoff file (format in signal_report_format.h), starts the fresh process
// that shows the box, and lets the signal take its default course so the
// parent (shell, debugger, test) sees the real cause of death.
#include "crash/report/signal_handoff.h"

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
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

extern char** environ;

namespace vantrel::crash {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxArgs = 256;
constexpr std::size_t kStackDumpBytes = 2048;
constexpr std::size_t kCodeBytesAround = 128;
constexpr int kMaxFrames = 128;
constexpr int kOtherThreadsTimeoutMs = 1000;

// Set once by installSignalHandlers, read-only afterwards.
char g_reportDir[PATH_MAX];
char g_exe[PATH_MAX];
char* g_childArgv[kMaxArgs + 4];
bool g_isHandoverProcess = false;   // this process shows another one's report
std::time_t g_processStart = 0;
int g_exeFd = -1;                   // the executable, opened at installation
int g_dirFd = -1;                   // the report folder, opened at installation
constexpr int kMaxSpares = 16;
int g_spareFds[kMaxSpares];
std::atomic<int> g_spareCount{0};

// Used by the one thread that owns the handler.
char g_reportPath[PATH_MAX];
std::uint8_t g_memory[kStackDumpBytes > 2 * kCodeBytesAround ? kStackDumpBytes : 2 * kCodeBytesAround];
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

void writeRegisters(safe::Writer& w, const ucontext_t* uc, std::uintptr_t& pc, std::uintptr_t& sp)
{
    pc = sp = 0;
#if defined(__x86_64__)
    static const struct { const char* name; int index; } regs[] = {
        {"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX},
        {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"rbp", REG_RBP}, {"rsp", REG_RSP},
        {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11},
        {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14}, {"r15", REG_R15},
        {"rip", REG_RIP}, {"eflags", REG_EFL}, {"cs/gs/fs", REG_CSGSFS},
        {"err", REG_ERR}, {"trapno", REG_TRAPNO}, {"cr2", REG_CR2},
    };
    for (const auto& r : regs)
        w.str(kRecRegister).chr(' ').str(r.name).chr(' ')
            .hex(static_cast<std::uint64_t>(uc->uc_mcontext.gregs[r.index])).chr('\n');
    pc = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    sp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    static const char* const names[] = {"x0", "x1", "x2", "x3", "x4", "x5", "x6", "x7", "x8", "x9",
        "x10", "x11", "x12", "x13", "x14", "x15", "x16", "x17", "x18", "x19", "x20", "x21", "x22",
        "x23", "x24", "x25", "x26", "x27", "x28", "x29", "x30"};
    for (int i = 0; i < 31; ++i)
        w.str(kRecRegister).chr(' ').str(names[i]).chr(' ').hex(uc->uc_mcontext.regs[i]).chr('\n');
    w.str(kRecRegister).str(" sp ").hex(uc->uc_mcontext.sp).chr('\n');
    w.str(kRecRegister).str(" pc ").hex(uc->uc_mcontext.pc).chr('\n');
    w.str(kRecRegister).str(" pstate ").hex(uc->uc_mcontext.pstate).chr('\n');
    pc = uc->uc_mcontext.pc;
    sp = uc->uc_mcontext.sp;
#else
    (void)w;
    (void)uc;
#endif
}

// After a call through a null (or wild) function pointer there is nothing
// to unwind or disassemble at pc; the caller's return address is still on
// top of the stack. Returns it, or 0 when pc is readable code.
std::uintptr_t callerOfUnreadablePc(const ucontext_t* uc, std::uintptr_t pc)
{
    std::uint8_t probe;
    std::uintptr_t returnAddress = 0;
#if defined(__x86_64__)
    const auto sp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
    if (safe::readMemory(pc, &probe, 1) == 0)
        safe::readMemory(sp, &returnAddress, sizeof returnAddress);
#else
    (void)uc;
    (void)pc;
    (void)probe;
#endif
    return returnAddress;
}

void writeFrames(safe::Writer& w, ucontext_t* uc, std::uintptr_t pc)
{
    ucontext_t caller;
#if defined(__x86_64__)
    if (const std::uintptr_t returnAddress = callerOfUnreadablePc(uc, pc)) {
        w.str(kRecFrame).chr(' ').hex(pc).chr('\n');
        caller = *uc;
        caller.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(returnAddress);
        caller.uc_mcontext.gregs[REG_RSP] += static_cast<greg_t>(sizeof returnAddress);
        uc = &caller;
    }
#else
    (void)pc;
    (void)caller;
#endif
    unw_cursor_t cursor;
    if (unw_init_local2(&cursor, reinterpret_cast<unw_context_t*>(uc), UNW_INIT_SIGNAL_FRAME) != 0)
        return;
    int n = 0;
    do {
        unw_word_t ip = 0;
        if (unw_get_reg(&cursor, UNW_REG_IP, &ip) < 0 || ip == 0)
            break;
        w.str(kRecFrame).chr(' ').hex(ip).chr('\n');
    } while (++n < kMaxFrames && unw_step(&cursor) > 0);
}

void writeMemory(safe::Writer& w, const char* record, std::uintptr_t address, std::size_t len)
{
    std::size_t got = safe::readMemory(address, g_memory, len);
    w.str(record).chr(' ').hex(address).chr(' ').hexBytes(g_memory, got).chr('\n');
}

void writeStackDump(safe::Writer& w, std::uintptr_t sp)
{
    // After an overflow the stack pointer stands in the guard page: dump
    // from the first readable page above it instead.
    std::uintptr_t from = sp;
    std::uint8_t probe;
    if (safe::readMemory(from, &probe, 1) == 0)
        from = (sp | 4095) + 1;
    writeMemory(w, kRecStackBytes, from, kStackDumpBytes);
}

void writeCodeBytes(safe::Writer& w, std::uintptr_t pc)
{
    std::uint8_t probe;
    if (pc == 0 || safe::readMemory(pc, &probe, 1) == 0)
        return;
    std::uintptr_t from = pc - kCodeBytesAround;
    // The page before the faulting one may be unmapped: start on pc's page.
    if (safe::readMemory(from, &probe, 1) == 0)
        from = pc & ~std::uintptr_t(4095);
    writeMemory(w, kRecCodeBytes, from, pc + kCodeBytesAround - from);
}

void writeThread(const threads::CapturedThread& t, void* context)
{
    auto& w = *static_cast<safe::Writer*>(context);
    w.str(kRecThread).chr(' ').dec(t.id).chr(' ').dec(t.answered ? 1 : 0).chr(' ').str(t.name).chr('\n');
    for (int i = 0; i < t.count; ++i)
        w.str(kRecThreadFrame).chr(' ').hex(t.frames[i]).chr('\n');
}

// Copies the file-backed lines of /proc/self/maps (and the vdso): the
// reader symbolises with the failing process's own layout.
void writeMaps(safe::Writer& w)
{
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char chunk[4096];
    char line[PATH_MAX + 128];
    std::size_t used = 0;
    bool overlong = false;
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            const char c = chunk[i];
            if (c != '\n') {
                if (used + 1 < sizeof line)
                    line[used++] = c;
                else
                    overlong = true;
                continue;
            }
            line[used] = 0;
            if (!overlong && (std::strchr(line, '/') || std::strstr(line, "[vdso]")))
                w.str(kRecMap).chr(' ').bytes(line, used).chr('\n');
            used = 0;
            overlong = false;
        }
    }
    ::close(fd);
}

void writeReport(int fd, int sig, const siginfo_t* info, ucontext_t* uc)
{
    safe::Writer w(fd);
    const pid_t pid = static_cast<pid_t>(syscall(SYS_getpid));
    const pid_t tid = safe::threadId();
    char name[17] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);

    w.str(kSignalReportMagic).chr('\n');
    w.str(kRecSignal).chr(' ').dec(sig).chr('\n');
    w.str(kRecSignalCode).chr(' ').dec(info->si_code).chr('\n');
    w.str(kRecFault).chr(' ').hex(reinterpret_cast<std::uintptr_t>(info->si_addr)).chr('\n');
    w.str(kRecPid).chr(' ').dec(pid).chr('\n');
    w.str(kRecTid).chr(' ').dec(tid).chr('\n');
    w.str(kRecMain).chr(' ').dec(pid == tid ? 1 : 0).chr('\n');
    w.str(kRecName).chr(' ').str(name).chr('\n');
    w.str(kRecTime).chr(' ').dec(now.tv_sec).chr('\n');
    w.str(kRecStart).chr(' ').dec(g_processStart).chr('\n');
    std::uintptr_t pc = 0, sp = 0;
    writeRegisters(w, uc, pc, sp);
    w.str(kRecPc).chr(' ').hex(pc).chr('\n');
    w.str(kRecSp).chr(' ').hex(sp).chr('\n');
    w.flush();   // what is written so far survives a fault further on
    writeFrames(w, uc, pc);
    w.flush();
    writeStackDump(w, sp);
    // The code at pc, or the call that jumped to an unreadable pc.
    const std::uintptr_t caller = callerOfUnreadablePc(uc, pc);
    writeCodeBytes(w, caller ? caller : pc);
    writeMaps(w);
    w.flush();
    threads::captureOtherThreads(tid, kOtherThreadsTimeoutMs, writeThread, &w);
    w.str(kRecEnd).chr('\n');
}

// Starts the fresh process that shows the box. A raw fork: glibc's fork()
// runs atfork handlers and takes the heap locks, which the crashed thread
// may hold. Returns once the child has exec'd (or failed to).
bool handOver()
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return false;
    const long child = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (child == 0) {
        ::close(ready[0]);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);   // exec keeps the mask
        // The file this process runs, even when its path names a newer
        // one by now.
        if (g_exeFd >= 0)
            syscall(SYS_execveat, g_exeFd, "", g_childArgv, environ, AT_EMPTY_PATH);
        execve(g_exe, g_childArgv, environ);
        char failed = 1;
        ssize_t ignored = ::write(ready[1], &failed, 1);
        (void)ignored;
        syscall(SYS_exit_group, 127);
    }
    ::close(ready[1]);
    bool started = false;
    if (child > 0) {
        char failed = 0;
        ssize_t n;
        do
            n = ::read(ready[0], &failed, 1);
        while (n < 0 && errno == EINTR);
        started = n == 0;   // the pipe closed on exec
    }
    ::close(ready[0]);
    return started;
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
    char num[24];
    g_reportPath[0] = 0;
    safe::append(g_reportPath, sizeof g_reportPath, g_reportDir);
    safe::append(g_reportPath, sizeof g_reportPath, "/signal-");
    safe::append(g_reportPath, sizeof g_reportPath, safe::formatDec(syscall(SYS_getpid), num));
    safe::append(g_reportPath, sizeof g_reportPath, ".report");

    // In the folder opened at installation, whatever its path names by now.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    const int fd = g_dirFd >= 0 ? ::openat(g_dirFd, g_reportPath + std::strlen(g_reportDir) + 1, flags, 0600)
                                : ::open(g_reportPath, flags, 0600);
    safe::Writer err(STDERR_FILENO);
    err.str("fatal signal ").dec(sig).str(" in thread ").dec(me);
    if (fd >= 0) {
        writeReport(fd, sig, info, static_cast<ucontext_t*>(context));
        ::close(fd);
        err.str("; report in ").str(g_reportPath).chr('\n').flush();
        // A process that shows a crash report and crashes itself must not
        // start another one: that could go on for ever.
        if (!g_isHandoverProcess)
            handOver();
    } else {
        err.str("; no report could be written\n").flush();
    }
    dieBySignal(sig, info);
}

} // namespace

void setFatalRoadReserve(int exeFd, int dirFd, const int* spareFds, int count)
{
    g_exeFd = exeFd;
    g_dirFd = dirFd;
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
    g_processStart = processStartTime(getpid());
    g_isHandoverProcess = argv && argv[0] && argv[1] && std::strcmp(argv[1], kCrashReportOption) == 0;

    // exe --crash-report FILE, then the original arguments, so that the
    // fresh process can offer "restart application" with the same command line.
    int n = 0;
    g_childArgv[n++] = g_exe;
    g_childArgv[n++] = const_cast<char*>(kCrashReportOption);
    g_childArgv[n++] = g_reportPath;
    for (int i = 1; argv && argv[0] && argv[i] && n < kMaxArgs + 3; ++i)
        g_childArgv[n++] = strdup(argv[i]);
    g_childArgv[n] = nullptr;

    ensureAltSignalStack();
    threads::installStackRequestHandler();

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

} // namespace vantrel::crash
