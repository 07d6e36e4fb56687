// Facts about an ELF file read with a few small reads, never by mapping
// it: naming the modules of a report must not map every file of the
// failing process (some 180, hundreds of megabytes of address space under
// a limit that the failing process may have just exhausted).
#pragma once

#include <cstdint>
#include <string>

namespace vantrel::crash {

// The GNU build id, lower-case hex; "" when the file cannot be read or has
// none.
std::string readBuildId(const std::string& path);

// The bytes of the file's DWARF sections once decompressed (0: none, or
// the file cannot be read).
std::uint64_t debugDataBytes(const std::string& path);

} // namespace vantrel::crash
