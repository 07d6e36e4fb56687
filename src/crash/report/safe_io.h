// Output and memory access that are safe inside a signal handler: no
// allocation, no locks, only system calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace vantrel::crash::safe {

// A buffered writer to a file descriptor with a fixed buffer of its own.
class Writer {
public:
    explicit Writer(int fd) : fd_(fd) {}
    ~Writer() { flush(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    Writer& str(const char* s);
    Writer& bytes(const char* s, std::size_t n);
    Writer& chr(char c);
    Writer& dec(long long v);
    Writer& hex(std::uint64_t v);               // "0x" then lower-case digits
    Writer& hexBytes(const std::uint8_t* p, std::size_t n);   // two digits per byte
    void flush();

private:
    int fd_;
    std::size_t used_ = 0;
    char buf_[2048];
};

// Copies up to `len` bytes at `address` of this process into `out` without
// faulting on unmapped memory; returns the bytes copied from the start of
// the range (0 when its first page is not readable).
std::size_t readMemory(std::uintptr_t address, void* out, std::size_t len);

// The calling thread's kernel id.
pid_t threadId();

// Reads the whole small file `path` into `out` (NUL-terminated); returns the
// length, or -1.
long readFile(const char* path, char* out, std::size_t size);

// Copies `src` into `dst` (size `size`) after its current text; returns dst.
char* append(char* dst, std::size_t size, const char* src);
// Formats `v` in decimal into `out` (at least 24 bytes); returns out.
char* formatDec(long long v, char* out);

} // namespace vantrel::crash::safe
