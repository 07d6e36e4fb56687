/*
 * Reads an ELF file's GNU build id and the size of its debug sections through pread at explicit
 * offsets, closing the descriptor before each function returns. Both accept only 64-bit ELF files
 * (readHeader). They cap header counts and section sizes by the constants here, so that a damaged
 * file cannot make them allocate or loop without bound. Any failed read ends the search with an
 * empty id or the total counted so far.
 */
#include "crash/report/elf_facts.h"

#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace vantrel::crash {
namespace {

// Bounds for what a damaged or hostile file could claim.
constexpr unsigned kMostHeaders = 256;
// Also used for the section name table, whose cap is sixteen times this: 1 MiB.
constexpr std::size_t kMostNoteBytes = 64 * 1024;
constexpr unsigned kMostSections = 4096;

// Loops because pread may return fewer bytes than asked; end of file (0) or an error fails the
// read.
bool readAt(int fd, void* to, std::size_t size, off_t at)
{
    auto* bytes = static_cast<char*>(to);
    while (size > 0) {
        const ssize_t n = ::pread(fd, bytes, size, at);
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
        at += n;
    }
    return true;
}

// Each byte gives two digits, high nibble first: 0xa5 gives "a5".
std::string hex(const unsigned char* bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The build id among the notes in `notes`.
std::string findBuildId(const std::vector<unsigned char>& notes)
{
    // A note is a 12-byte header, then the name and the descriptor, each padded to a multiple of
    // 4. With namesz 4 and descsz 20 at offset 0: name at 12, descriptor at 16, next note at 36.
    std::size_t at = 0;
    const auto align4 = [](std::size_t n) { return (n + 3) & ~std::size_t(3); };
    while (at + sizeof(Elf64_Nhdr) <= notes.size()) {
        Elf64_Nhdr header;
        std::memcpy(&header, notes.data() + at, sizeof header);
        const std::size_t name = at + sizeof header;
        const std::size_t desc = name + align4(header.n_namesz);
        const std::size_t next = desc + align4(header.n_descsz);
        // Checking each size against the buffer first keeps the sums from overflowing; next <= at
        // would mean no progress.
        if (header.n_namesz > notes.size() || header.n_descsz > notes.size() || next > notes.size() || next <= at)
            return {};
        // namesz 4 counts the terminating zero of "GNU".
        if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
            std::memcmp(notes.data() + name, "GNU", 4) == 0)
            return hex(notes.data() + desc, header.n_descsz);
        at = next;
    }
    return {};
}

// The file's ELF header, when it is a 64-bit ELF file.
bool readHeader(int fd, Elf64_Ehdr& elf)
{
    return readAt(fd, &elf, sizeof elf, 0) && std::memcmp(elf.e_ident, ELFMAG, SELFMAG) == 0 &&
           elf.e_ident[EI_CLASS] == ELFCLASS64;
}

} // namespace

std::string readBuildId(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string id;
    Elf64_Ehdr elf;
    // Only records the size of Elf64_Phdr are read; the loop stops at the first build id found.
    if (readHeader(fd, elf) && elf.e_phentsize == sizeof(Elf64_Phdr) && elf.e_phnum <= kMostHeaders) {
        for (unsigned i = 0; i < elf.e_phnum && id.empty(); ++i) {
            Elf64_Phdr segment;
            if (!readAt(fd, &segment, sizeof segment, static_cast<off_t>(elf.e_phoff + i * sizeof segment)))
                break;
            if (segment.p_type != PT_NOTE || segment.p_filesz == 0 || segment.p_filesz > kMostNoteBytes)
                continue;
            std::vector<unsigned char> notes(segment.p_filesz);
            if (readAt(fd, notes.data(), notes.size(), static_cast<off_t>(segment.p_offset)))
                id = findBuildId(notes);
        }
    }
    ::close(fd);
    return id;
}

std::uint64_t debugDataBytes(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::uint64_t total = 0;
    Elf64_Ehdr elf;
    // e_shstrndx below e_shnum makes the index into sections valid.
    if (readHeader(fd, elf) && elf.e_shentsize == sizeof(Elf64_Shdr) && elf.e_shnum <= kMostSections &&
        elf.e_shstrndx < elf.e_shnum) {
        std::vector<Elf64_Shdr> sections(elf.e_shnum);
        // The reference is taken before the read, but the vector does not reallocate, so it shows
        // the read header.
        Elf64_Shdr& names = sections[elf.e_shstrndx];
        std::vector<char> text;
        if (readAt(fd, sections.data(), sections.size() * sizeof(Elf64_Shdr), static_cast<off_t>(elf.e_shoff)) &&
            names.sh_size <= kMostNoteBytes * 16) {
            // The extra byte stays zero, so the last name is terminated even when the table's own
            // zero is missing.
            text.resize(names.sh_size + 1);
            if (!readAt(fd, text.data(), names.sh_size, static_cast<off_t>(names.sh_offset)))
                text.clear();
        }
        for (const Elf64_Shdr& s : sections) {
            if (text.empty() || s.sh_name >= names.sh_size || s.sh_type == SHT_NOBITS)
                continue;
            const char* name = text.data() + s.sh_name;
            if (std::strncmp(name, ".debug_", 7) != 0 && std::strncmp(name, ".zdebug_", 8) != 0)
                continue;
            Elf64_Chdr compressed;
            // A compressed section's header gives its decompressed size; a section without
            // SHF_COMPRESSED counts its stored sh_size.
            if ((s.sh_flags & SHF_COMPRESSED) && readAt(fd, &compressed, sizeof compressed, static_cast<off_t>(s.sh_offset)))
                total += compressed.ch_size;
            else
                total += s.sh_size;
        }
    }
    ::close(fd);
    return total;
}

} // namespace vantrel::crash
