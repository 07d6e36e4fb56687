/*
 * Turns numbers, byte counts, paths and symbol names into report text. Each function depends only
 * on its arguments; the numeric ones format into a small stack buffer with snprintf.
 */
#include "crash/report/text_format.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>

namespace vantrel::crash {

std::string hexAddress(std::uint64_t value)
{
    char buf[24];
    // 24 bytes hold "0x", 16 digits and the NUL, the most a 64-bit value needs.
    std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(value));
    return buf;
}

std::string hexNumber(std::uint64_t value)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
    return buf;
}

std::string padRight(const std::string& text, std::size_t width)
{
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string padLeft(const std::string& text, std::size_t width)
{
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    // A path without '/' is returned whole; one ending in '/' gives "".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string demangle(const std::string& symbol)
{
    // Only names with the Itanium "_Z" prefix reach the demangler; C names come back unchanged.
    if (symbol.rfind("_Z", 0) != 0)
        return symbol;
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so free releases it; on a nonzero status
    // the symbol is returned as given.
    std::unique_ptr<char, void (*)(void*)> readable(
        abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && readable ? std::string(readable.get()) : symbol;
}

std::string formatFields(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::size_t width = 0;
    // The width is the longest name, so "PID" beside "Signal" is padded to 6 and the colons line
    // up.
    for (const auto& [name, value] : fields)
        width = std::max(width, name.size());
    std::string out;
    for (const auto& [name, value] : fields)
        out += padRight(name, width) + " : " + value + "\n";
    return out;
}

std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    // last - first + 1 is the inclusive length; all-blank text was already caught by npos.
    return text.substr(first, last - first + 1);
}

std::string formatBytes(unsigned long long bytes)
{
    char buf[32];
    // GB and MB keep one decimal while KB truncates: 1536 gives "1 KB", 1572864 gives "1.5 MB".
    if (bytes >= 1024ULL * 1024 * 1024)
        std::snprintf(buf, sizeof buf, "%.1f GB", bytes / (1024.0 * 1024 * 1024));
    else if (bytes >= 1024ULL * 1024)
        std::snprintf(buf, sizeof buf, "%.1f MB", bytes / (1024.0 * 1024));
    else if (bytes >= 1024)
        std::snprintf(buf, sizeof buf, "%llu KB", bytes / 1024);
    else
        std::snprintf(buf, sizeof buf, "%llu bytes", bytes);
    return buf;
}

} // namespace vantrel::crash
