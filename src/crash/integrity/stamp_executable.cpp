// Post-link step: stores the executable's checksum in its stamp record, so
// that start-up can tell a damaged file. Usage: vantrel-stamp-exe FILE
#include "crash/integrity/checksum.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

using namespace vantrel::crash;

// Reads the whole executable, finds its single stamp record by the magic, and computes the
// checksum with the record's checksum fields taken as zero. It then writes the record back at the
// same offset with crc filled in and stamped set to 1. Exit code 2 means wrong usage; 1 means a
// failure to read, find or write.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s EXECUTABLE\n", argv[0]);
        return 2;
    }
    std::string file;
    {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
            return 1;
        }
        file.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto at = uniqueOffset(file, std::string_view(VANTREL_STAMP_MAGIC, 16));
    // Rejects a magic too near the end of the file to be followed by a full record, which keeps
    // the memcpy inside the file.
    if (!at || *at + sizeof(StampRecord) > file.size()) {
        std::fprintf(stderr, "%s: %s holds no single stamp record\n", argv[0], argv[1]);
        return 1;
    }
    StampRecord rec;
    std::memcpy(&rec, file.data() + *at, sizeof rec);
    rec.crc = fileChecksum(file, *at);
    rec.stamped = 1;
    std::fstream out(argv[1], std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(std::streamoff(*at));
    out.write(reinterpret_cast<const char*>(&rec), sizeof rec);
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
