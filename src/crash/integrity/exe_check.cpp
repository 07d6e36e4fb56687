#include "crash/integrity/exe_check.h"

#include "crash/integrity/checksum.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace vantrel::crash {

// The record the post-link step fills in. Not const: a constant's value
// would be copied into the debug information as well, and the record must
// occur once in the file. Read through a volatile access, so that the
// values it was built with are never folded in.
__attribute__((used)) StampRecord exeStampRecord = {VANTREL_STAMP_MAGIC, 0, 0};

ExeCheck checkExecutable(const std::string& path)
{
    const volatile StampRecord* live = &exeStampRecord;
    StampRecord rec;
    for (std::size_t i = 0; i < sizeof rec.magic; ++i)
        rec.magic[i] = live->magic[i];
    rec.crc = live->crc;
    rec.stamped = live->stamped;
    if (rec.stamped != 1)
        return ExeCheck::NotStamped;

    std::ifstream in(path, std::ios::binary);
    if (!in)
        return ExeCheck::Corrupt;
    const std::string file(std::istreambuf_iterator<char>(in), {});
    // The record as it stands in memory, stored checksum included, is
    // what the file must hold exactly once.
    const auto at = uniqueOffset(file, std::string_view(reinterpret_cast<const char*>(&rec), sizeof rec));
    if (!at)
        return ExeCheck::Corrupt;
    return fileChecksum(file, *at) == rec.crc ? ExeCheck::Intact : ExeCheck::Corrupt;
}

} // namespace vantrel::crash
