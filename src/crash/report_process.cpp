#include "crash/report_process.h"

#include "crash/paths.h"
#include "crash/report/signal_handoff.h"
#include "crash/report/signal_report_format.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vantrel::crash {

namespace {

// How long a process that hands its error over waits for the fresh one.
constexpr int kReleaseWaitMs = 10000;

// Enough for the handoff file, the pipe that tells an exec from a failure,
// the pipe of the other threads' stacks, and the fresh process's first files.
constexpr int kSpareDescriptors = 8;

// Set once at installation, before any thread of the program exists.
int exeFd = -1;
std::string exePath;
std::vector<std::string> programArgs;

} // namespace

void reserveForReportProcess(const QString& exe, const QString& folder, const QStringList& args)
{
    exePath = QFile::encodeName(exe).toStdString();
    for (const QString& a : args)
        programArgs.push_back(a.toLocal8Bit().toStdString());
    // Opened by /proc/self/exe, which names the file this process runs
    // even when its path names another one by now.
    exeFd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (exeFd < 0)
        warnReportingPart("executable", QString::fromLocal8Bit(std::strerror(errno)));
    int spares[kSpareDescriptors];
    int count = 0;
    while (count < kSpareDescriptors && (spares[count] = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0)
        ++count;
    if (count < kSpareDescriptors)
        warnReportingPart("spare descriptors", QString::fromLocal8Bit(std::strerror(errno)));
    const int dirFd = folder.isEmpty() ? -1 : ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    setFatalRoadReserve(exeFd, dirFd, folder.isEmpty() ? -1 : privateTempDirLock(), spares, count);
}

int reservedExecutable()
{
    return exeFd;
}

namespace {
bool holdsRelease = false;   // set at the start of a report process
} // namespace

void keepFailingProcess()
{
    struct stat st {};
    holdsRelease = ::fstat(kReleaseDescriptor, &st) == 0 && S_ISFIFO(st.st_mode);
    if (holdsRelease)
        ::fcntl(kReleaseDescriptor, F_SETFD, FD_CLOEXEC);   // not for our own children
}

void releaseFailingProcess()
{
    if (holdsRelease)
        ::close(kReleaseDescriptor);
    holdsRelease = false;
}

bool startReportProcess(const QString& file)
{
    const std::string report = QFile::encodeName(file).toStdString();
    std::vector<char*> argv {const_cast<char*>(exePath.c_str()), const_cast<char*>(kCrashReportOption),
                             const_cast<char*>(report.c_str())};
    for (std::string& a : programArgs)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // What the fresh process gets goes to fixed descriptors (3 to 6); every
    // source is first copied above them, so that no placing overwrites
    // another source or the file to be started.
    std::vector<int> copies;
    const auto above = [&copies](int fd) {
        if (fd < 0)
            return fd;
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, kProgramDescriptor + 1);
        copies.push_back(copy);
        return copy;
    };
    // The report program when there is one; else this program. A reserved
    // descriptor names the file opened at installation, even when its path
    // names a newer one by now (an ELF file can be started so).
    const int helper = above(reportProgramDescriptor());
    const int exe = above(exeFd);
    const std::string program = helper >= 0 ? "/proc/self/fd/" + std::to_string(helper)
        : exe >= 0                          ? "/proc/self/fd/" + std::to_string(exe)
                                            : exePath;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);   // exec keeps the mask
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    // The private folder's lock goes with the handoff, and the release
    // pipe: this process (its window on screen) waits until the fresh one
    // has its screenshot.
    int release[2];
    if (pipe2(release, O_CLOEXEC) != 0)
        release[0] = release[1] = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (const int lock = above(privateTempDirLock()); lock >= 0)
        posix_spawn_file_actions_adddup2(&actions, lock, kFolderLockDescriptor);
    if (const int out = above(release[1]); out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, kReleaseDescriptor);
    if (helper >= 0 && exe >= 0)
        posix_spawn_file_actions_adddup2(&actions, exe, kProgramDescriptor);
    pid_t child = 0;
    const int failed = posix_spawn(&child, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    for (int fd : copies)
        if (fd >= 0)
            ::close(fd);
    if (release[1] >= 0) {
        ::close(release[1]);
        if (failed == 0)
            waitForRelease(release[0], kReleaseWaitMs);
        ::close(release[0]);
    }
    return failed == 0;
}

void warnReportingPart(const char* part, const QString& why)
{
    static std::mutex lock;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> g(lock);
    if (!said.insert(part).second)
        return;
    std::fprintf(stderr, "%s: crash reporting: no %s (%s); errors may go unreported\n",
                 QFileInfo(QString::fromStdString(exePath)).fileName().toLocal8Bit().constData(), part,
                 why.toLocal8Bit().constData());
}

} // namespace vantrel::crash
