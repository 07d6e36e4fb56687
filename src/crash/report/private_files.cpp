/*
 * Finds a private file by trying, in order, the executable's folder, the `relative` folder under
 * it and the `absolute` folder, building each path in the caller's buffer. The first candidate
 * that exists wins; on failure the buffer is left empty.
 */
#include "crash/report/private_files.h"

#include "crash/report/safe_io.h"

#include <cstring>
#include <unistd.h>

namespace vantrel::crash {

bool findPrivateFile(const char* exe, const char* name, const char* relative, const char* absolute, char* path,
                     std::size_t size)
{
    const char* slash = std::strrchr(exe, '/');
    // Length up to and including the last slash: "/opt/v/bin/prog" gives 11. An `exe` with no
    // slash gives 0, and the two executable-relative places are skipped.
    const std::size_t folder = slash ? std::size_t(slash - exe) + 1 : 0;
    const auto tryFolder = [&](const char* base, std::size_t baseLength, const char* sub) {
        if (baseLength + 1 > size)
            return false;
        std::memcpy(path, base, baseLength);
        path[baseLength] = 0;
        if (sub && *sub) {
            safe::append(path, size, sub);
            safe::append(path, size, "/");
        }
        safe::append(path, size, name);
        // A path that reaches the buffer's last byte counts as not fitting and is not tried.
        return std::strlen(path) + 1 < size && ::access(path, F_OK) == 0;
    };
    if (folder && tryFolder(exe, folder, nullptr))
        return true;
    if (folder && relative && tryFolder(exe, folder, relative))
        return true;
    if (absolute && *absolute) {
        path[0] = 0;
        safe::append(path, size, absolute);
        safe::append(path, size, "/");
        safe::append(path, size, name);
        if (std::strlen(path) + 1 < size && ::access(path, F_OK) == 0)
            return true;
    }
    path[0] = 0;
    return false;
}

} // namespace vantrel::crash
