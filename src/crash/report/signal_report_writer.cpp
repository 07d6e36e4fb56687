// Writes the handoff file of a fatal signal (format in
// signal_report_format.h), in the failing process, from its signal handler:
// no allocation, no locks of ours, no stdio; only system calls and
// libunwind's signal-safe local walk. signal_report_reader.cpp reads it in
// the fresh process.
#include "crash/report/signal_handoff.h"

#include "crash/report/fatal_notes.h"
#include "crash/report/safe_io.h"
#include "crash/report/signal_report_format.h"
#include "crash/report/thread_context.h"
#include "crash/report/thread_stacks.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vantrel::crash {
namespace {

constexpr std::size_t kStackDumpBytes = 2048;
constexpr std::size_t kCodeBytesAround = 128;
// A runaway recursion has tens of thousands of frames: the report keeps
// the innermost kHeadFrames and the outermost kTailFrames (where the
// recursion started) with the number left out between.
constexpr int kHeadFrames = 96;
constexpr int kTailFrames = 32;
constexpr int kMaxWalk = 1 << 20;   // a cycle in a damaged stack ends here

// glibc's abort and assertion text (struct abort_msg_s: size, then the
// text), looked up by prepareSignalReportWriter.
struct AbortMessage {
    unsigned int size;
    char text[1];
};
AbortMessage* const* g_abortMessage = nullptr;

// Only the one thread that owns the fatal-signal handler writes.
std::uintptr_t g_tail[kTailFrames];
std::uint8_t g_memory[kStackDumpBytes > 2 * kCodeBytesAround ? kStackDumpBytes : 2 * kCodeBytesAround];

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
        if (n < kHeadFrames)
            w.str(kRecFrame).chr(' ').hex(ip).chr('\n');
        else
            g_tail[(n - kHeadFrames) % kTailFrames] = ip;
    } while (++n < kMaxWalk && unw_step(&cursor) > 0);
    if (n <= kHeadFrames)
        return;
    const int tail = n - kHeadFrames < kTailFrames ? n - kHeadFrames : kTailFrames;
    if (n - kHeadFrames > tail)
        w.str(kRecGap).chr(' ').dec(n - kHeadFrames - tail).chr('\n');
    for (int i = n - kHeadFrames - tail; i < n - kHeadFrames; ++i)
        w.str(kRecFrame).chr(' ').hex(g_tail[i % kTailFrames]).chr('\n');
}

// The text glibc left for abort() ("free(): invalid pointer", a failed
// assert's "file:line: function: Assertion `x' failed."), on one line.
void writeAbortMessage(safe::Writer& w)
{
    AbortMessage* message = nullptr;
    if (!g_abortMessage || safe::readMemory(reinterpret_cast<std::uintptr_t>(g_abortMessage), &message,
                                            sizeof message) != sizeof message || !message) {
        // None of the C library's: the program's own last words, if any.
        if (const char* fatal = fatalMessage(); fatal[0])
            w.str(kRecAbortMessage).chr(' ').str(fatal).chr('\n');
        return;
    }
    char text[1024];
    const std::size_t got = safe::readMemory(reinterpret_cast<std::uintptr_t>(message->text), text, sizeof text - 1);
    std::size_t len = 0;
    while (len < got && text[len])
        ++len;
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == ' '))
        --len;
    if (len == 0)
        return;
    for (std::size_t i = 0; i < len; ++i)
        if (text[i] == '\n' || text[i] == '\r')
            text[i] = ' ';
    w.str(kRecAbortMessage).chr(' ').bytes(text, len).chr('\n');
}

// The command line, as /proc has it (a bounded part of a very long one).
void writeCommandLine(safe::Writer& w)
{
    char text[2048];
    const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    if (n <= 0)
        return;
    while (n > 0 && text[n - 1] == 0)
        --n;
    for (ssize_t i = 0; i < n; ++i)
        if (text[i] == 0 || text[i] == '\n' || text[i] == '\r')
            text[i] = ' ';
    w.str(kRecCommandLine).chr(' ').bytes(text, static_cast<std::size_t>(n)).chr('\n');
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

} // namespace

void writeThreadRecord(const threads::CapturedThread& t, void* writer)
{
    auto& w = *static_cast<safe::Writer*>(writer);
    w.str(kRecThread).chr(' ').dec(t.id).chr(' ').dec(static_cast<int>(t.answer)).chr(' ').str(t.name).chr('\n');
    for (int i = 0; i < t.count; ++i)
        w.str(kRecThreadFrame).chr(' ').hex(t.frames[i]).chr('\n');
}

void writeOtherThreads(int fd)
{
    safe::Writer w(fd);
    threads::captureOtherThreads(safe::threadId(), threads::kAnswerTimeoutMs, writeThreadRecord, &w);
    w.str(kRecEnd).chr('\n');
}

void prepareSignalReportWriter()
{
    // A private symbol of glibc's: where it is missing, the report simply
    // goes without the text.
    g_abortMessage = static_cast<AbortMessage* const*>(dlsym(RTLD_DEFAULT, "__abort_msg"));
}

void writeSignalReport(int fd, int sig, const siginfo_t* info, ucontext_t* uc, std::time_t processStart,
                       bool otherThreads)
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
    // A signal that another process sent (kill, sigqueue, tgkill): its sender.
    if (info->si_code <= 0)
        w.str(kRecSender).chr(' ').dec(info->si_pid).chr(' ').dec(info->si_uid).chr('\n');
    w.str(kRecPid).chr(' ').dec(pid).chr('\n');
    w.str(kRecTid).chr(' ').dec(tid).chr('\n');
    w.str(kRecMain).chr(' ').dec(pid == tid ? 1 : 0).chr('\n');
    w.str(kRecName).chr(' ').str(name).chr('\n');
    writeCommandLine(w);
    w.str(kRecTime).chr(' ').dec(now.tv_sec).chr('\n');
    w.str(kRecStart).chr(' ').dec(processStart).chr('\n');
    if (sig == SIGABRT)
        writeAbortMessage(w);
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
    writeThreadContexts(w);
    w.flush();
    if (otherThreads)
        writeOtherThreads(fd);
}


} // namespace vantrel::crash
