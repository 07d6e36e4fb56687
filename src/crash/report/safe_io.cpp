/*
 * Gives the crash code output, memory reads and string helpers that use only system calls and
 * fixed buffers owned by the object or the caller. Writer collects text in its own 2048-byte
 * buffer and writes it to the descriptor when the buffer is full, on flush and on destruction;
 * str, chr, dec, hex and hexBytes all end in bytes. readMemory, readFile, append and formatDec
 * stand alone and fill memory the caller owns.
 */
#include "crash/report/safe_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace vantrel::crash::safe {

Writer& Writer::bytes(const char* s, std::size_t n)
{
    while (n > 0) {
        // The buffer is written out only when it is full and more input remains, so a call that
        // exactly fills it leaves the data buffered for the next call, flush or the destructor.
        if (used_ == sizeof buf_)
            flush();
        // Each pass copies at most the free room; e.g. with 2000 bytes used and 100 to add, 48 go
        // in, the buffer is flushed, and the other 52 follow.
        std::size_t chunk = sizeof buf_ - used_;
        if (chunk > n)
            chunk = n;
        for (std::size_t i = 0; i < chunk; ++i)
            buf_[used_ + i] = s[i];
        used_ += chunk;
        s += chunk;
        n -= chunk;
    }
    return *this;
}

Writer& Writer::str(const char* s)
{
    std::size_t n = 0;
    while (s[n])
        ++n;
    return bytes(s, n);
}

Writer& Writer::chr(char c)
{
    return bytes(&c, 1);
}

Writer& Writer::dec(long long v)
{
    char tmp[24];
    return str(formatDec(v, tmp));
}

Writer& Writer::hex(std::uint64_t v)
{
    // Digits are written backwards from the end, so 255 gives "0xff" starting at tmp + 14, and
    // zero still gives "0x0" through the do-while.
    char tmp[19];
    int i = sizeof tmp;
    tmp[--i] = 0;
    do {
        tmp[--i] = "0123456789abcdef"[v & 15];
        v >>= 4;
    } while (v);
    tmp[--i] = 'x';
    tmp[--i] = '0';
    return str(tmp + i);
}

Writer& Writer::hexBytes(const std::uint8_t* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        char two[2] = {"0123456789abcdef"[p[i] >> 4], "0123456789abcdef"[p[i] & 15]};
        bytes(two, 2);
    }
    return *this;
}

void Writer::flush()
{
    std::size_t done = 0;
    while (done < used_) {
        ssize_t n = ::write(fd_, buf_ + done, used_ - done);
        // An interrupted write is retried; any other failure or a zero-byte write ends the loop.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;   // nothing more can be written; drop the rest
        done += static_cast<std::size_t>(n);
    }
    // Reset even when bytes were dropped, so later output starts with an empty buffer.
    used_ = 0;
}

std::size_t readMemory(std::uintptr_t address, void* out, std::size_t len)
{
    // Page by page: a partial read stops at the first unreadable page.
    const std::uintptr_t page = 4096;
    std::size_t done = 0;
    const pid_t pid = static_cast<pid_t>(syscall(SYS_getpid));
    while (done < len) {
        std::uintptr_t at = address + done;
        // Chunks end at page boundaries, so an unreadable page stops the copy there; e.g. address
        // 0x1ff0 with len 0x20 reads 0x10 bytes, then 0x10 from the next page.
        std::size_t chunk = page - (at % page);
        if (chunk > len - done)
            chunk = len - done;
        iovec local{static_cast<char*>(out) + done, chunk};
        iovec remote{reinterpret_cast<void*>(at), chunk};
        ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
        if (n <= 0) {
            // Some sandboxes refuse process_vm_readv; /proc/self/mem reads
            // the same memory without faulting.
            int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            n = pread(fd, static_cast<char*>(out) + done, chunk, static_cast<off_t>(at));
            ::close(fd);
            if (n <= 0)
                break;
        }
        done += static_cast<std::size_t>(n);
        // A short read means the rest of this page was not readable, so only what came before is
        // returned.
        if (static_cast<std::size_t>(n) < chunk)
            break;
    }
    return done;
}

pid_t threadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

long readFile(const char* path, char* out, std::size_t size)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::size_t used = 0;
    // One byte is kept for the terminator; a file longer than size - 1 bytes is cut there and the
    // cut length is returned.
    while (used + 1 < size) {
        ssize_t n = ::read(fd, out + used, size - 1 - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out[used] = 0;
    return static_cast<long>(used);
}

char* append(char* dst, std::size_t size, const char* src)
{
    std::size_t n = 0;
    while (n < size && dst[n])
        ++n;
    // Copying stops while room remains for the terminator, so long input is cut to fit dst.
    while (*src && n + 1 < size)
        dst[n++] = *src++;
    if (n < size)
        dst[n] = 0;
    return dst;
}

char* formatDec(long long v, char* out)
{
    char tmp[24];
    int i = 0;
    // The magnitude is taken in unsigned arithmetic, which also works for the most negative value,
    // whose negation does not fit in long long.
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    // Digits come out least significant first and are copied back reversed; e.g. -305 leaves "503"
    // in tmp and writes "-305".
    do {
        tmp[i++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    int o = 0;
    if (v < 0)
        out[o++] = '-';
    while (i > 0)
        out[o++] = tmp[--i];
    out[o] = 0;
    return out;
}

} // namespace vantrel::crash::safe
