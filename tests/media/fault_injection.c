/* Faults for the converter's failure tests, preloaded into a child
 * vantrel-convert (LD_PRELOAD), so that the real program meets a real
 * failing system call:
 *
 *   VANTREL_FAULT_READ_EIO=PATH:OFFSET   read() of PATH at or past OFFSET fails with EIO
 *   VANTREL_FAULT_READ_SLOW=PREFIX       read() of a file whose path starts with PREFIX first waits 0.2 s
 *   VANTREL_FAULT_LINK_EXDEV=1           linkat() fails with EXDEV (the two names on different mounts)
 *   VANTREL_FAULT_TRUNCATE=PATH:OFFSET   reading PATH past OFFSET first cuts the file there
 *   VANTREL_FAULT_FSYNC=1                fsync() and fdatasync() fail with EIO
 *   VANTREL_FAULT_DISK_FULL=BYTES        write() to a regular file past BYTES fails with ENOSPC
 *   VANTREL_FAULT_DIR_SYNC_PAUSE=MARKER  fsync() of a folder (after the output is put in
 *                                        place) first makes MARKER, then waits 2 s
 *   VANTREL_FAULT_CRASH_READ=PATH:OFFSET read() of PATH at or past OFFSET crashes the
 *                                        reading thread (a write through a null pointer)
 *   VANTREL_FAULT_CRASH_AT=start         SIGSEGV from this library's constructor, before
 *                                        main, in vantrel-convert itself
 *   VANTREL_FAULT_CRASH_AT=body          SIGSEGV as the program asks for its body (dlopen of
 *                                        libvantrel-convert.so), before that library loads
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static int matches(int fd, const char* setting, long long* offset)
{
    if (!setting)
        return 0;
    const char* colon = strrchr(setting, ':');
    if (!colon)
        return 0;
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return 0;
    path[n] = '\0';
    if ((size_t)(colon - setting) != (size_t)n || strncmp(setting, path, (size_t)n) != 0)
        return 0;
    *offset = atoll(colon + 1);
    return 1;
}

static void slowDown(int fd)
{
    const char* prefix = getenv("VANTREL_FAULT_READ_SLOW");
    if (!prefix)
        return;
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n > 0 && (size_t)n >= strlen(prefix) && strncmp(path, prefix, strlen(prefix)) == 0)
        usleep(200000);
}

ssize_t read(int fd, void* buffer, size_t size)
{
    static ssize_t (*real)(int, void*, size_t);
    if (!real)
        real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    slowDown(fd);
    long long offset = 0;
    if (matches(fd, getenv("VANTREL_FAULT_READ_EIO"), &offset) && lseek(fd, 0, SEEK_CUR) + (off_t)size > offset) {
        errno = EIO;
        return -1;
    }
    if (matches(fd, getenv("VANTREL_FAULT_CRASH_READ"), &offset) && lseek(fd, 0, SEEK_CUR) + (off_t)size > offset) {
        static int* volatile nowhere;
        *nowhere = 1;
    }
    if (matches(fd, getenv("VANTREL_FAULT_TRUNCATE"), &offset) && lseek(fd, 0, SEEK_CUR) + (off_t)size > offset)
        if (ftruncate(fd, offset) != 0) { /* opened read-only: cut it by name */
            char link[64], path[PATH_MAX];
            snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            const ssize_t n = readlink(link, path, sizeof path - 1);
            if (n > 0) {
                path[n] = '\0';
                truncate(path, offset);
            }
        }
    return real(fd, buffer, size);
}

ssize_t write(int fd, const void* buffer, size_t size)
{
    static ssize_t (*real)(int, const void*, size_t);
    if (!real)
        real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    const char* full = getenv("VANTREL_FAULT_DISK_FULL");
    struct stat st;
    if (full && fd > 2 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        lseek(fd, 0, SEEK_CUR) + (off_t)size > atoll(full)) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, buffer, size);
}

int linkat(int olddir, const char* oldpath, int newdir, const char* newpath, int flags)
{
    static int (*real)(int, const char*, int, const char*, int);
    if (!real)
        real = (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
    if (getenv("VANTREL_FAULT_LINK_EXDEV")) {
        errno = EXDEV;
        return -1;
    }
    return real(olddir, oldpath, newdir, newpath, flags);
}

int fsync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    const char* marker = getenv("VANTREL_FAULT_DIR_SYNC_PAUSE");
    struct stat st;
    if (marker && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        const int made = open(marker, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (made >= 0)
            close(made);
        sleep(2);
        return real(fd);
    }
    if (getenv("VANTREL_FAULT_FSYNC")) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

int fdatasync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    if (getenv("VANTREL_FAULT_FSYNC")) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

static int crashAt(const char* moment)
{
    const char* at = getenv("VANTREL_FAULT_CRASH_AT");
    return at && strcmp(at, moment) == 0;
}

/* Only in vantrel-convert: the report program, started with the same
 * environment, must not crash as well. */
__attribute__((constructor)) static void crashAtStart(void)
{
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0 || !crashAt("start"))
        return;
    exe[n] = '\0';
    const char* name = strrchr(exe, '/');
    if (strcmp(name ? name + 1 : exe, "vantrel-convert") == 0)
        raise(SIGSEGV);
}

void* dlopen(const char* file, int flags)
{
    static void* (*real)(const char*, int);
    if (!real)
        real = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
    const char* name = file ? strrchr(file, '/') : NULL;
    if (name && strcmp(name + 1, "libvantrel-convert.so") == 0 && crashAt("body"))
        raise(SIGSEGV);
    return real(file, flags);
}
