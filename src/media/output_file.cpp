#include "media/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavutil/error.h>
}

namespace vantrel::media {

static std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

static HRESULT systemError(int err, const std::string& what, std::string& text)
{
    text = what + ": " + std::strerror(err);
    return AVERROR(err);
}

HRESULT checkOutputPath(const std::string& input, const std::string& output, std::string& text)
{
    if (output.empty()) {
        text = "No output file name was given";
        return E_VT_NO_OUTPUT;
    }
    struct stat in {}, out {};
    if (::stat(output.c_str(), &out) == 0) {
        if (S_ISDIR(out.st_mode)) {
            text = "The output " + output + " is a folder";
            return AVERROR(EISDIR);
        }
        if (::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            text = "The output file " + output + " is the input file; choose another output name";
            return E_VT_SAME_FILE;
        }
    }
    const std::string folder = folderOf(output);
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0)
        return systemError(errno, "The output folder " + folder + " cannot be used", text);
    if (!S_ISDIR(dir.st_mode))
        return systemError(ENOTDIR, "The output folder " + folder + " cannot be used", text);
    if (::access(folder.c_str(), W_OK) != 0)
        return systemError(errno, "The output folder " + folder + " is not writable", text);
    return S_OK;
}

OutputFile::~OutputFile()
{
    discard();
}

HRESULT OutputFile::create(const std::string& target, std::string& text)
{
    discard();
    target_ = target;
    // Hidden, beside the target, so that the final rename stays on one file
    // system and a half-written file never looks like a finished one.
    const std::string folder = folderOf(target);
    const std::string name = target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
    std::string pattern = folder + "/." + name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkstemp(buffer.data());
    if (fd < 0)
        return systemError(errno, "Cannot create a file in " + folder, text);
    ::close(fd);
    temporary_ = buffer.data();
    return S_OK;
}

HRESULT OutputFile::commit(std::string& text)
{
    if (temporary_.empty()) {
        text = "No output was written";
        return E_VT_NOTHING_WRITTEN;
    }
    const int fd = ::open(temporary_.c_str(), O_RDONLY);
    if (fd >= 0) {
        // mkstemp made the file private; a finished file gets the ordinary
        // permissions of a new file.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
        ::fsync(fd);
        ::close(fd);
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const HRESULT hr = systemError(errno, "Cannot write " + target_, text);
        discard();
        return hr;
    }
    temporary_.clear();
    return S_OK;
}

void OutputFile::discard()
{
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

} // namespace vantrel::media
