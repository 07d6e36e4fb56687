// "cpu registers" and "stack dump": the processor context of a fatal signal.
#include "crash/report/sections.h"

#include "crash/report/text_format.h"

#include <cstring>

namespace vantrel::crash {

std::string registersSection(const ErrorInfo& info)
{
    std::string out;
    int column = 0;
    for (const auto& [name, value] : info.registers) {
        out += padRight(name, 9) + "= " + hexAddress(value);
        out += ++column % 3 == 0 ? "\n" : "    ";
    }
    if (column % 3 != 0)
        out += "\n";
    return out;
}

// Sixteen bytes a line as two little-endian words and their characters; a
// word that points into code is named, which often shows the return
// addresses of frames the walk could not reach.
std::string stackDumpSection(const ErrorInfo& info)
{
    if (info.stackBytes.empty())
        return "(the stack at " + hexAddress(info.stackPointer) + " could not be read)\n";
    Symbolizer symbols(info);
    ReportOptions plain;
    plain.showRelLines = false;
    std::string out;
    const auto& bytes = info.stackBytes;
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        std::string line = hexAddress(info.stackPointer + at) + ":";
        std::string chars, notes;
        for (std::size_t w = at; w < at + 16 && w < bytes.size(); w += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, &bytes[w], std::min<std::size_t>(8, bytes.size() - w));
            char hex[20];
            std::snprintf(hex, sizeof hex, " %016llx", static_cast<unsigned long long>(word));
            line += hex;
            const ResolvedAddress r = symbols.resolve(word, true);
            if (!r.module.empty() && r.hasOffset)
                notes += "  " + hexNumber(word) + " = " + r.frames.back().function + " +" + hexNumber(r.functionOffset);
        }
        for (std::size_t i = at; i < at + 16 && i < bytes.size(); ++i)
            chars += bytes[i] >= 32 && bytes[i] < 127 ? static_cast<char>(bytes[i]) : '.';
        out += padRight(line, 53) + "  " + chars + notes + "\n";
    }
    return out;
}

} // namespace vantrel::crash
