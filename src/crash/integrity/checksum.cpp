/*
 * Computes the CRC-32 that the post-link stamper stores and start-up recomputes, and finds where
 * the stamp record sits. fileChecksum runs crc32 over the file in three chained pieces, with zeros
 * in place of the record's crc and stamped fields, so stamping changes nothing that the checksum
 * covers.
 */
#include "crash/integrity/checksum.h"

#include <array>

namespace vantrel::crash {

namespace {
constexpr std::array<std::uint32_t, 256> makeTable()
{
    std::array<std::uint32_t, 256> t {};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr auto table = makeTable();
} // namespace

std::uint32_t crc32(const unsigned char* data, std::size_t size, std::uint32_t crc)
{
    // Inverting on the way in and out lets one call's result be passed back as crc to continue the
    // same checksum.
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::uint32_t fileChecksum(std::string_view file, std::size_t recordOffset)
{
    const auto* p = reinterpret_cast<const unsigned char*>(file.data());
    // With the record at offset 1000, bytes 0..1015 are read, zeros stand for 1016..1023, and
    // reading resumes at 1024.
    const std::size_t fields = recordOffset + offsetof(StampRecord, crc);
    const unsigned char zeros[8] = {};
    std::uint32_t crc = crc32(p, fields);
    crc = crc32(zeros, sizeof zeros, crc);
    const std::size_t rest = fields + sizeof zeros;
    return crc32(p + rest, file.size() - rest, crc);
}

std::optional<std::size_t> uniqueOffset(std::string_view file, std::string_view needle)
{
    const std::size_t first = file.find(needle);
    if (first == std::string_view::npos || file.find(needle, first + 1) != std::string_view::npos)
        return std::nullopt;
    return first;
}

} // namespace vantrel::crash
