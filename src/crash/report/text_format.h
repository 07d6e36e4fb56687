// Small text helpers shared by the report's sections.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::crash {

// "0x" and 16 hex digits (a fixed width keeps columns straight).
std::string hexAddress(std::uint64_t value);
// "0x" and as many hex digits as needed.
std::string hexNumber(std::uint64_t value);
// `text` padded with blanks to `width` (never cut).
std::string padRight(const std::string& text, std::size_t width);
std::string padLeft(const std::string& text, std::size_t width);
// The part after the last '/'.
std::string baseName(const std::string& path);
// A C++ symbol in readable form; `symbol` itself when it is not mangled.
std::string demangle(const std::string& symbol);
// "name : value" lines with the colons aligned.
std::string formatFields(const std::vector<std::pair<std::string, std::string>>& fields);
// Text without its leading and trailing white space.
std::string trim(const std::string& text);
// Byte count as "12.3 MB", "512 KB", "100 bytes".
std::string formatBytes(unsigned long long bytes);

} // namespace vantrel::crash
