// Reads the handoff file of a fatal signal into an ErrorInfo, in the fresh
// process that shows the box.
#include "crash/report/signal_handoff.h"

#include "crash/report/signal_report_format.h"
#include "crash/report/text_format.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::crash {
namespace {

// How long the fresh process waits for the failing one's word on its
// threads: it writes at once, and walks them within a fraction of this.
constexpr int kThreadsWaitMs = 2000;

// Each signal's name and description, plus its si_code texts indexed by the code itself; entries
// the initialiser leaves out are null, so SIGABRT has no code texts at all.
struct SignalText {
    int signal;
    const char* name;
    const char* description;
    const char* codes[9];   // by si_code 1..8 (index 0 unused)
};

// Searched linearly by signal number; a signal not listed here gets the message "Signal N" and the
// class chain "signal N".
const SignalText kSignals[] = {
    {SIGSEGV, "SIGSEGV", "Segmentation fault",
     {nullptr, "address not mapped", "invalid permissions for mapped object", "failed address bound checks",
      "failed protection key checks"}},
    {SIGBUS, "SIGBUS", "Bus error",
     {nullptr, "invalid address alignment", "nonexistent physical address", "object-specific hardware error"}},
    {SIGFPE, "SIGFPE", "Arithmetic exception",
     {nullptr, "integer divide by zero", "integer overflow", "floating-point divide by zero",
      "floating-point overflow", "floating-point underflow", "floating-point inexact result",
      "invalid floating-point operation", "subscript out of range"}},
    {SIGILL, "SIGILL", "Illegal instruction",
     {nullptr, "illegal opcode", "illegal operand", "illegal addressing mode", "illegal trap",
      "privileged opcode", "privileged register", "coprocessor error", "internal stack error"}},
    {SIGABRT, "SIGABRT", "Aborted", {}},
};

// "0x1f" and nothing else; anything else marks the file as damaged.
std::uintptr_t parseHex(const std::string& s)
{
    // The string must be "0x" followed by hex digits and nothing else, because stoull stops at the
    // first non-hex character: "0x1fz" parses with used 2 against a remainder of 3 and throws. A
    // missing prefix leaves used at 0 and also throws, and stoull throws out_of_range on overflow;
    // loadSignalReport catches all of these.
    std::size_t used = 0;
    const auto value = s.rfind("0x", 0) == 0 && s.size() > 2 ? std::stoull(s.substr(2), &used, 16) : 0;
    if (used == 0 || used != s.size() - 2)
        throw std::invalid_argument("not a hex number: " + s);
    return static_cast<std::uintptr_t>(value);
}

// Reads two characters at a time, so an odd trailing character is dropped ("1f0" gives {0x1f}); a
// pair that is not hex throws through parseHex.
std::vector<std::uint8_t> parseBytes(const std::string& hex)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(parseHex("0x" + hex.substr(i, 2))));
    return bytes;
}

// "00400000-00452000 r-xp 00000000 08:02 173521   /usr/bin/prog"
bool parseMapLine(const std::string& line, ErrorInfo::Module& m)
{
    // Five whitespace-separated fields come first, then the path is the rest of the line with its
    // blanks kept; an anonymous mapping with no path is rejected. The range and the offset have no
    // "0x", so one is added before parseHex.
    std::istringstream in(line);
    std::string range, perms, offset, dev, inode;
    if (!(in >> range >> perms >> offset >> dev >> inode))
        return false;
    std::getline(in >> std::ws, m.path);
    const auto dash = range.find('-');
    if (dash == std::string::npos || m.path.empty())
        return false;
    m.start = parseHex("0x" + range.substr(0, dash));
    m.end = parseHex("0x" + range.substr(dash + 1));
    m.offset = parseHex("0x" + offset);
    return true;
}

// Builds text such as "Segmentation fault (address not mapped) at address 0x…, accessing address
// 0x0", plus ": TEXT" when an abort message was read; `sp` is the real stack pointer, not the
// start of the stack dump.
std::string signalMessage(const ErrorInfo& info, std::uintptr_t sp)
{
    const SignalText* text = nullptr;
    for (const auto& s : kSignals)
        if (s.signal == info.signal)
            text = &s;
    if (!text)
        return "Signal " + std::to_string(info.signal);
    std::string message = text->description;
    // si_code values outside 1..8 (negative for sent signals, SI_KERNEL) get no code text.
    const char* code = info.signalCode > 0 && info.signalCode < 9 ? text->codes[info.signalCode] : nullptr;
    // The kernel's own code for a fault it cannot pin to an address: on
    // x86 a general-protection fault (a non-canonical pointer, a privileged
    // instruction); si_addr is then 0 and says nothing.
    const bool generalProtection = info.signalCode == SI_KERNEL && (info.signal == SIGSEGV || info.signal == SIGBUS);
    // A fault just below the stack pointer is the stack running out.
    const bool overflow = info.signal == SIGSEGV && !info.sentByProcess && !generalProtection && sp
                          && info.faultAddress + 65536 > sp && info.faultAddress < sp + 4096;
    // At most one qualifier is used: an overflow replaces the description, and otherwise a sender
    // outranks a general-protection fault, which outranks the code text. The window runs from 64
    // KiB below sp to 4 KiB above it; with sp 0x70000000, a fault at 0x6ffff000 counts as an
    // overflow.
    if (overflow)
        message = "Stack overflow";
    // abort() and a failed assert send SIGABRT from the process itself:
    // nothing to say about a sender then.
    else if (info.sentByProcess && !(info.signal == SIGABRT && info.senderPid == info.pid))
        message += " (sent by process " + std::to_string(info.senderPid)
                   + (info.senderPid == info.pid ? ", itself)" : ")");
    else if (generalProtection)
        message += " (general protection fault: a non-canonical address or a privileged instruction)";
    else if (code)
        message += std::string(" (") + code + ")";
    // The faulting address is added only for a kernel-raised SIGSEGV or SIGBUS, where si_addr is
    // meaningful.
    message += " at address " + hexAddress(info.address);
    const bool knownAccess = !info.sentByProcess && !generalProtection;
    if (knownAccess && (info.signal == SIGSEGV || info.signal == SIGBUS))
        message += ", accessing address " + hexAddress(info.faultAddress);
    if (!info.abortMessage.empty())
        message += ": " + info.abortMessage;
    return message;
}

} // namespace

// The file's first line must equal the magic exactly. Records with unknown keys are skipped, so
// fields the writer adds later do not break this reader.
bool loadSignalReport(const std::string& path, ErrorInfo& info)
{
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line) || line != kSignalReportMagic)
        return false;
    // Everything from any earlier load is cleared, so a second read after takeFailingThreads
    // starts afresh.
    info = ErrorInfo{};
    info.hasContext = true;
    // Kept apart from info.stackPointer, which a later stack record overwrites with the dump's
    // start address (a page above the guard page after an overflow).
    std::uintptr_t sp = 0;
    // Points at the latest thread record. It is reset after every push_back, so reallocation never
    // leaves it stale, and a tframe that comes before any thread record is dropped.
    ErrorInfo::Thread* thread = nullptr;
    try {
        while (std::getline(in, line)) {
            // A line with no blank becomes a key with an empty value; for a numeric key such as
            // signal, stoi then throws and the whole file is rejected.
            const auto blank = line.find(' ');
            const std::string key = line.substr(0, blank);
            const std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
            if (key == kRecSignal)
                info.signal = std::stoi(value);
            else if (key == kRecSignalCode)
                info.signalCode = std::stoi(value);
            else if (key == kRecFault)
                info.faultAddress = parseHex(value);
            else if (key == kRecSender) {
                info.sentByProcess = true;
                info.senderPid = std::stoi(value);
            } else if (key == kRecAbortMessage)
                info.abortMessage = value;
            else if (key == kRecGap) {
                // The gap's position is the number of frames read so far, so the left-out frames
                // lie between the head frames and the tail frames.
                info.stackGapAt = info.stack.size();
                info.stackGapFrames = std::stoul(value);
            } else if (key == kRecPid)
                info.pid = std::stoi(value);
            else if (key == kRecTid)
                info.threadId = std::stoi(value);
            else if (key == kRecMain)
                info.mainThread = value == "1";
            else if (key == kRecName)
                info.threadName = value;
            else if (key == kRecCommandLine)
                info.commandLine = value;
            else if (key == kRecTime)
                info.time = static_cast<std::time_t>(std::stoll(value));
            else if (key == kRecStart)
                info.processStart = static_cast<std::time_t>(std::stoll(value));
            else if (key == kRecRegister) {
                // The value is "NAME 0x…"; a register line without a second field is skipped, not
                // treated as damage.
                const auto b = value.find(' ');
                if (b != std::string::npos)
                    info.registers.emplace_back(value.substr(0, b), parseHex(value.substr(b + 1)));
            } else if (key == kRecPc)
                info.address = parseHex(value);
            else if (key == kRecSp)
                info.stackPointer = sp = parseHex(value);
            else if (key == kRecFrame)
                info.stack.push_back(parseHex(value));
            else if (key == kRecStackBytes || key == kRecCodeBytes) {
                // When the bytes part is missing, the vector is left empty, but the address is
                // still parsed and must still be valid hex.
                const auto b = value.find(' ');
                const std::uintptr_t at = parseHex(value.substr(0, b));
                auto bytes = b == std::string::npos ? std::vector<std::uint8_t>() : parseBytes(value.substr(b + 1));
                if (key == kRecStackBytes) {
                    info.stackPointer = at;
                    info.stackBytes = std::move(bytes);
                } else {
                    info.codeAddress = at;
                    info.codeBytes = std::move(bytes);
                }
            } else if (key == kRecMap) {
                ErrorInfo::Module m;
                if (parseMapLine(value, m))
                    info.modules.push_back(m);
            } else if (key == kRecThread) {
                std::istringstream fields(value);
                ErrorInfo::Thread t;
                // A field that fails to extract leaves its default and throws nothing; the name
                // runs to the end of the line, blanks included.
                fields >> t.id >> t.answer;
                std::getline(fields >> std::ws, t.name);
                info.otherThreads.push_back(t);
                thread = &info.otherThreads.back();
            } else if (key == kRecContext) {
                std::istringstream fields(value);
                ErrorInfo::Context c;
                fields >> c.tid >> c.key;
                std::getline(fields >> std::ws, c.value);
                info.threadContexts.push_back(c);
            } else if (key == kRecStarter) {
                std::istringstream fields(value);
                pid_t tid = 0, creator = 0;
                fields >> tid >> creator;
                info.threadStarters.emplace_back(tid, creator);
            } else if (key == kRecThreadFrame && thread)
                thread->stack.push_back(parseHex(value));
        }
    } catch (const std::exception&) {
        // Any parse error rejects the whole file.
        return false;   // a damaged file: better no report than a wrong one
    }
    for (const auto& s : kSignals)
        if (s.signal == info.signal)
            info.classChain = {s.name};
    if (info.classChain.empty())
        info.classChain = {"signal " + std::to_string(info.signal)};
    info.message = signalMessage(info, sp);
    // A file without a signal record, or with signal 0, counts as unreadable even though the other
    // fields were filled.
    return info.signal != 0;
}

// Both descriptors being pipes is what marks this process as the fresh process of a fatal signal
// with its threads still unread. Any other start returns false at once.
bool takeFailingThreads(const std::string& path, pid_t pid, pid_t failingThread, OutsideReader fromOutside)
{
    const auto isPipe = [](int fd) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
    };
    if (!isPipe(kReleaseDescriptor) || !isPipe(kThreadsDescriptor))
        return false;
    ::fcntl(kThreadsDescriptor, F_SETFD, FD_CLOEXEC);   // not for our own children
    bool changed = false;
    // A timeout, a closed pipe or any byte other than kTraceMe skips straight to closing the
    // threads pipe. The failing process, told neither outcome, then walks its threads itself.
    if (waitForRelease(kThreadsDescriptor, kThreadsWaitMs) == kTraceMe) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        // A failed open, no reader, or a reader refused tracing: each of these falls back to
        // asking the failing process to walk its threads, then waits up to 2 s for
        // kThreadsWritten.
        if (fd >= 0 && fromOutside && fromOutside(fd, pid, failingThread)) {
            changed = true;
            [[maybe_unused]] const ssize_t told = ::write(kReleaseDescriptor, &kThreadsRead, 1);
        } else if (::write(kReleaseDescriptor, &kWalkThreads, 1) == 1) {
            // Refused: each thread walks itself in the failing process (a
            // signal that sleeping calls may see), appended there.
            changed = waitForRelease(kThreadsDescriptor, kThreadsWaitMs) == kThreadsWritten;
        }
        if (fd >= 0)
            ::close(fd);
    }
    ::close(kThreadsDescriptor);
    // True only when records were appended by one route or the other, so the caller knows whether
    // to load the file again.
    return changed;
}

} // namespace vantrel::crash
