// Names for addresses: module, function, offset in the function, source
// file and line, with inlined calls unfolded, from the ELF symbol tables and
// DWARF data (elfutils libdwfl).
//
// Built from the module layout of the failing process (ErrorInfo::modules,
// written by the signal handler) or, when that is empty, from this process's
// own mappings. One Symbolizer per thread: libdwfl is not thread-safe.
#pragma once

#include "crash/report/error_info.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::crash {

struct SourceFrame {
    std::string function;   // readable; "" when unknown
    std::string file;       // source file path; "" when unknown
    int line = 0;           // 0 when unknown
    int functionLine = 0;   // line where the function begins; 0 when unknown
};

struct ResolvedAddress {
    std::uintptr_t address = 0;
    std::string module;                 // file path; "" when no module holds it
    bool hasOffset = false;
    std::uintptr_t functionOffset = 0;  // from the function's first instruction
    // Innermost first: the inlined calls, then the function that holds them.
    // Never empty (one frame with an empty function when nothing is known).
    std::vector<SourceFrame> frames;
};

struct ModuleInfo {
    std::string path;
    std::uintptr_t start = 0, end = 0;
    std::string buildId;   // hex; "" when the file has none
};

class Symbolizer {
public:
    // `sourceLines` false: function names from the symbol tables only, with
    // no DWARF data read (which, decompressed, can take hundreds of MB).
    explicit Symbolizer(const ErrorInfo& info, bool sourceLines = true);
    ~Symbolizer();
    Symbolizer(const Symbolizer&) = delete;
    Symbolizer& operator=(const Symbolizer&) = delete;

    // `returnAddress`: the address follows a call (every frame but the
    // first of a signal's stack); it is looked up one byte earlier so the
    // call itself is named, even when the call was the function's last
    // instruction.
    ResolvedAddress resolve(std::uintptr_t address, bool returnAddress) const;
    // The first instruction of the function holding `address` (0: unknown).
    std::uintptr_t functionStart(std::uintptr_t address) const;
    std::vector<ModuleInfo> modules() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vantrel::crash
