#include "media/output_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/error.h>
}

namespace vantrel::media {

namespace {

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// The start time of process `pid` in clock ticks since boot ("" when the
// process does not exist): with the pid it names one process for good,
// where a pid alone may be reused.
std::string processStart(const std::string& pid)
{
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return {};
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22)
            return field;
    return {};
}

const std::string kPrefix = ".vantrel-";
const std::string kSuffix = ".part";

// ".vantrel-PID-START-": the hidden names this process gives its files.
const std::string& ownPrefix()
{
    static const std::string prefix = [] {
        const std::string pid = std::to_string(::getpid());
        return kPrefix + pid + "-" + processStart(pid) + "-";
    }();
    return prefix;
}

// Removes hidden files in `folder` left by runs whose process has ended
// (killed before it could clean up, or on a file system without unnamed
// files). Files of running processes, and anything not named like ours,
// are left alone.
void removeLeftovers(const std::string& folder)
{
    // Once per folder and process: a batch writing thousands of files into
    // one folder would otherwise read it again for every file.
    static std::mutex lock;
    static std::set<std::string> swept;
    {
        std::lock_guard<std::mutex> g(lock);
        if (!swept.insert(folder).second)
            return;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() <= kPrefix.size() + kSuffix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0 ||
            name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
            continue;
        const std::string rest = name.substr(kPrefix.size());   // PID-START-XXXXXX.part
        const auto dash1 = rest.find('-');
        const auto dash2 = dash1 == std::string::npos ? dash1 : rest.find('-', dash1 + 1);
        if (dash2 == std::string::npos)
            continue;
        const std::string pid = rest.substr(0, dash1);
        const std::string start = rest.substr(dash1 + 1, dash2 - dash1 - 1);
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (processStart(pid) == start && !start.empty())
            continue;   // its owner still runs
        struct stat st {};
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(::dirfd(dir), name.c_str(), 0);
    }
    ::closedir(dir);
}

std::string randomTag()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::string tag(8, 'x');
    for (char& c : tag)
        c = letters[device() % (sizeof letters - 1)];
    return tag;
}

} // namespace

unsigned newFileMode()
{
    static const unsigned mode = [] {
        // The kernel reports the mask without touching it; umask() would set
        // it for every thread for a moment.
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("Umask:", 0) == 0)
                return 0666u & ~static_cast<unsigned>(std::strtoul(line.c_str() + 6, nullptr, 8));
        return 0644u;
    }();
    return mode;
}

Failure checkOutputPath(const std::string& input, const std::string& output)
{
    if (output.empty())
        return {E_VT_NO_OUTPUT, "No output file name was given"};
    struct stat out {};
    if (::stat(output.c_str(), &out) == 0) {
        if (S_ISDIR(out.st_mode))
            return {AVERROR(EISDIR), "The output " + output + " is a folder"};
        if (!S_ISREG(out.st_mode))
            return {E_VT_NOT_A_FILE, "The output " + output + " is not a regular file (a device, FIFO or socket)"};
        struct stat in {};
        if (!input.empty() && ::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            return {E_VT_SAME_FILE, "The output file " + output + " is the input file itself"};
        if (::access(output.c_str(), W_OK) != 0)
            return systemFailure(errno, "The output file " + output + " cannot be replaced");
    } else if (errno != ENOENT) {
        return systemFailure(errno, "The output " + output + " cannot be used");
    } else {
        struct stat link {};
        if (::lstat(output.c_str(), &link) == 0)
            return {AVERROR(ENOENT), "The output " + output + " is a link to nothing"};
    }
    const std::string folder = folderOf(output);
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0)
        return systemFailure(errno, "The output folder " + folder + " cannot be used");
    if (!S_ISDIR(dir.st_mode))
        return systemFailure(ENOTDIR, "The output folder " + folder + " cannot be used");
    if (::access(folder.c_str(), W_OK) != 0)
        return systemFailure(errno, "The output folder " + folder + " is not writable");
    return {};
}

OutputFile::~OutputFile()
{
    discard();
}

Failure OutputFile::create(const std::string& target)
{
    discard();
    target_ = target;
    // A link is written through, as other programs do: the file it names is
    // replaced, the link stays.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (!::realpath(target.c_str(), resolved))
            return systemFailure(errno, "Cannot follow the link " + target);
        target_ = resolved;
    }
    folder_ = folderOf(target_);
    started_ = stampOf(target_);
    removeLeftovers(folder_);
    // Beside the target, so that putting it in place stays on one file
    // system and a half-written file never looks like a finished one.
    fd_ = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, newFileMode());
    if (fd_ >= 0)
        return {};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = folder_ + "/" + ownPrefix() + randomTag() + kSuffix;
        fd_ = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, newFileMode());
        if (fd_ >= 0) {
            named_ = name;
            return {};
        }
        if (errno != EEXIST)
            break;
    }
    return systemFailure(errno, "Cannot create a file in " + folder_);
}

Failure OutputFile::complete()
{
    if (fd_ < 0)
        return {E_VT_NOTHING_WRITTEN, "No output was written"};
    if (::fsync(fd_) != 0)
        return systemFailure(errno, "Cannot write " + target_ + " to disk");
    return {};
}

Failure OutputFile::linkHidden(std::string& hidden)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        hidden = folder_ + "/" + ownPrefix() + randomTag() + kSuffix;
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return {};
        if (errno != EEXIST)
            break;
    }
    return systemFailure(errno, "Cannot write " + target_);
}

Failure OutputFile::linkInPlace()
{
    // Straight into place when nothing stands there: one step, nothing
    // hidden left at any moment. Otherwise under a hidden name first, then
    // renamed over the earlier file in one step.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return {};
    if (errno == EXDEV)
        return {AVERROR(EXDEV), "Cannot put " + target_ + " in place: its folder is now on another file system "
                                "than when the conversion began (a link or a mount changed during the run)"};
    if (errno != EEXIST)
        return systemFailure(errno, "Cannot write " + target_);
    std::string hidden;
    if (Failure f = linkHidden(hidden))
        return f;
    if (::rename(hidden.c_str(), target_.c_str()) != 0) {
        const Failure f = systemFailure(errno, "Cannot write " + target_);
        ::unlink(hidden.c_str());
        return f;
    }
    return {};
}

OutputFile::Stamp OutputFile::stampOf(const std::string& path)
{
    Stamp stamp;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        stamp = {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    return stamp;
}

bool OutputFile::Stamp::operator==(const Stamp& o) const
{
    return exists == o.exists && (!exists || (dev == o.dev && ino == o.ino && size == o.size &&
                                              modified.tv_sec == o.modified.tv_sec &&
                                              modified.tv_nsec == o.modified.tv_nsec));
}

Failure OutputFile::commit()
{
    if (fd_ < 0)
        return {E_VT_NOTHING_WRITTEN, "No output was written"};
    // Runs putting files in place in this folder take turns (a lock on the
    // folder, released when its descriptor closes), so that the look at the
    // target and the link below are one step for every other run.
    const int lock = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock >= 0)
        while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
        }
    struct Unlock {
        int fd;
        ~Unlock()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } unlock{lock};
    if (!(stampOf(target_) == started_)) {
        discard();
        return {E_VT_OUTPUT_CHANGED, target_ + " was written by another program while this run converted; "
                                               "that file was kept and this run's output discarded"};
    }
    // Whatever took the target's place since the run began, a device or a
    // folder is never replaced.
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        discard();
        return {E_VT_NOT_A_FILE, "The output " + target_ + " is no longer a regular file"};
    }
    Failure f;
    if (named_.empty()) {
        f = linkInPlace();
    } else if (::rename(named_.c_str(), target_.c_str()) != 0) {
        f = systemFailure(errno, "Cannot write " + target_);
    } else {
        named_.clear();
    }
    if (f) {
        discard();
        return f;
    }
    ::close(fd_);
    fd_ = -1;
    // The new name is on disk too; a failure here cannot undo the commit.
    if (lock >= 0)
        ::fsync(lock);
    return {};
}

void OutputFile::discard()
{
    if (!named_.empty()) {
        ::unlink(named_.c_str());
        named_.clear();
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace vantrel::media
