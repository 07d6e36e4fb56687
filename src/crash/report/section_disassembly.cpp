// "disassembling": the machine code around the failing instruction
// (Capstone), `LimitDisAsm` instructions before and after it. For a C++
// exception the failing instruction is the call that threw.
#include "crash/report/sections.h"

#include "crash/report/safe_io.h"
#include "crash/report/text_format.h"

#include <capstone/capstone.h>
#include <unistd.h>

namespace vantrel::crash {
namespace {

constexpr std::size_t kLiveBefore = 512;
constexpr std::size_t kLiveAfter = 128;

struct Code {
    std::uintptr_t address = 0;
    std::vector<std::uint8_t> bytes;
};

// The signal handler copied the code; for an exception in this very process
// the code is still mapped and read now.
Code codeAround(const ErrorInfo& info, std::uintptr_t target, std::uintptr_t functionStart)
{
    Code code;
    if (!info.codeBytes.empty()) {
        code.address = info.codeAddress;
        code.bytes = info.codeBytes;
        return code;
    }
    if (info.pid != 0 && info.pid != getpid())
        return code;
    std::uintptr_t from = target - kLiveBefore;
    if (functionStart && functionStart < target && target - functionStart <= kLiveBefore)
        from = functionStart;
    std::vector<std::uint8_t> buf(target + kLiveAfter - from);
    std::size_t got = safe::readMemory(from, buf.data(), buf.size());
    if (got == 0) {   // the page before may be unmapped: start at the target's page
        from = target & ~std::uintptr_t(4095);
        buf.resize(target + kLiveAfter - from);
        got = safe::readMemory(from, buf.data(), buf.size());
    }
    buf.resize(got);
    code.address = from;
    code.bytes = std::move(buf);
    return code;
}

struct Listing {
    csh handle = 0;
    cs_insn* insns = nullptr;
    std::size_t count = 0;
    ~Listing()
    {
        if (insns)
            cs_free(insns, count);
        if (handle)
            cs_close(&handle);
    }
};

// The index of the failing instruction: the one at `target` (a signal) or
// the one ending at it (a return address); -1 when decoding from this start
// does not meet it.
long failingIndex(const Listing& l, std::uintptr_t target, bool returnAddress)
{
    for (std::size_t i = 0; i < l.count; ++i) {
        const std::uintptr_t at = l.insns[i].address;
        if (returnAddress ? at + l.insns[i].size == target : at == target)
            return static_cast<long>(i);
        if (at > target)
            break;
    }
    return -1;
}

} // namespace

std::string disassemblySection(const ErrorInfo& info, const ReportOptions& options)
{
    std::uintptr_t target = info.address;
    bool returnAddress = !info.hasContext;
    std::string note;
    // A jump to unreadable code (a null function pointer): the signal
    // handler kept the code of the call that went there instead.
    const bool codeHoldsTarget = !info.codeBytes.empty() && target >= info.codeAddress
                                 && target < info.codeAddress + info.codeBytes.size();
    if (info.hasContext && !info.codeBytes.empty() && !codeHoldsTarget && info.stack.size() > 1) {
        note = "(the code at " + hexAddress(target) + " cannot be read; the call that went there:)\n";
        target = info.stack[1];
        returnAddress = true;
    }
    if (!target)
        return "(no address)\n";
    Symbolizer symbols(info);
    const std::uintptr_t functionStart = symbols.functionStart(returnAddress ? target - 1 : target);
    const Code code = codeAround(info, target, functionStart);
    if (code.bytes.empty() || target < code.address || target > code.address + code.bytes.size())
        return "(the code at " + hexAddress(target) + " cannot be read)\n";

    Listing l;
#if defined(__aarch64__)
    if (cs_open(CS_ARCH_ARM64, CS_MODE_ARM, &l.handle) != CS_ERR_OK)
#else
    if (cs_open(CS_ARCH_X86, CS_MODE_64, &l.handle) != CS_ERR_OK)
#endif
        return "(no disassembler)\n";

    // Decoding must start on an instruction boundary: the function's first
    // instruction when the code reaches back to it, otherwise the earliest
    // byte from which decoding meets the failing instruction.
    std::vector<std::uintptr_t> starts;
    if (functionStart >= code.address && functionStart <= target)
        starts.push_back(functionStart);
    for (std::uintptr_t s = code.address; s < target; ++s)
        starts.push_back(s);
    long index = -1;
    for (std::uintptr_t s : starts) {
        if (l.insns)
            cs_free(l.insns, l.count);
        const std::size_t skip = s - code.address;
        l.count = cs_disasm(l.handle, code.bytes.data() + skip, code.bytes.size() - skip, s, 0, &l.insns);
        if ((index = failingIndex(l, target, returnAddress)) >= 0)
            break;
    }
    if (index < 0)
        return "(the code at " + hexAddress(target) + " cannot be decoded)\n";

    const long limit = std::max(options.limitDisAsm, 1);
    const long first = std::max(0L, index - limit);
    const long last = std::min(static_cast<long>(l.count) - 1, index + limit);
    std::string out = note + describeAddress(symbols, target, returnAddress, options) + "\n\n";
    for (long i = first; i <= last; ++i) {
        const cs_insn& in = l.insns[i];
        std::string hex;
        char two[4];
        for (std::size_t b = 0; b < in.size; ++b) {
            std::snprintf(two, sizeof two, "%02x ", in.bytes[b]);
            hex += two;
        }
        std::string text = std::string(in.mnemonic) + (in.op_str[0] ? " " + std::string(in.op_str) : "");
        // Name the target of a direct call or jump.
        const std::string ops = in.op_str;
        if (ops.rfind("0x", 0) == 0 && ops.find_first_of(" ,[") == std::string::npos) {
            const ResolvedAddress r = symbols.resolve(std::stoull(ops, nullptr, 16), false);
            if (r.hasOffset && !r.frames.back().function.empty())
                text += "    ; " + r.frames.back().function
                        + (r.functionOffset ? " +" + hexNumber(r.functionOffset) : "");
        }
        out += std::string(i == index ? "> " : "  ") + hexAddress(in.address) + "  " + padRight(hex, 34) + text + "\n";
    }
    return out;
}

} // namespace vantrel::crash
