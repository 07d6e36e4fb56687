// The executable's own checksum. A post-link step (stamp_executable.cpp) finds the stamp
// record in the linked file, computes a CRC-32 of the whole file with the
// record's checksum fields taken as zero, and writes it into the record;
// start-up recomputes it the same way (exe_check.h). Plain C++, no Qt: the
// build tool uses it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantrel::crash {

// 16 bytes that open the stamp record; they occur once in a stamped file.
#define VANTREL_STAMP_MAGIC "vAnTrEl_ExE_cRc"

struct StampRecord {
    char magic[16];
    std::uint32_t crc;       // CRC-32 of the file with crc and stamped as zero
    std::uint32_t stamped;   // 1 once the post-link step has run
};
static_assert(sizeof(StampRecord) == 24);

// CRC-32 (the zlib polynomial) of `data`, continuing from `crc`.
std::uint32_t crc32(const unsigned char* data, std::size_t size, std::uint32_t crc = 0);

// The file's checksum with the 8 checksum bytes at `recordOffset` + 16
// taken as zero.
std::uint32_t fileChecksum(std::string_view file, std::size_t recordOffset);

// The one offset at which `needle` occurs in `file`; nothing when it occurs
// never or more than once.
std::optional<std::size_t> uniqueOffset(std::string_view file, std::string_view needle);

} // namespace vantrel::crash
