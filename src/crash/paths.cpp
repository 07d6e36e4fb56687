#include "crash/paths.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::crash {

namespace {

const QLatin1String kDeletedSuffix(" (deleted)");

// This process's private folder, once made, and the descriptor that holds
// its lock; guarded by folderLock.
std::mutex folderLock;
QString folder;
int lockFd = -1;

// A folder we may keep private files in: a real folder (not a symlink),
// owned by us, that nobody else may write to.
bool ownedByUs(const QString& path, bool privateOnly)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    return privateOnly ? (st.st_mode & 077) == 0 : (st.st_mode & 022) == 0;
}

// $XDG_RUNTIME_DIR, a folder only the user can enter, where the desktop
// provides one; the shared temporary folder otherwise, where the random
// part of our folder's name keeps anyone from taking it in advance.
QString parentDir()
{
    const QString runtime = runtimeFolder();
    return runtime.isEmpty() ? temporaryFolder() : runtime;
}

// Every folder of ours starts so: vantrel-crash-UID-PID-XXXXXX.
QString namePrefix()
{
    return QStringLiteral("vantrel-crash-%1-").arg(::getuid());
}

// The process a folder of ours belongs to (0: not a folder of ours).
pid_t ownerOf(const QString& name)
{
    if (!name.startsWith(namePrefix()))
        return 0;
    bool ok = false;
    const int pid = name.mid(namePrefix().size()).section(u'-', 0, 0).toInt(&ok);
    return ok && pid > 0 ? pid_t(pid) : 0;
}

bool hasEnded(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Opens `path` and takes its lock without waiting: -1 when another process
// holds it (or it cannot be opened).
int lockFolder(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// At a normal end the folder goes with the process, unless it holds
// attachments a mail program may still read: the next start removes those.
void removeOwnFolderAtExit()
{
    removeSpentFolder();
}

} // namespace

namespace {
QString programPath;   // set once by the report program, before its threads
} // namespace

void setProgramPath(const QString& path)
{
    programPath = path;
}

QString executablePath()
{
    if (!programPath.isEmpty())
        return programPath;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    QString path = QString::fromLocal8Bit(buf, int(n));
    // Deleted or replaced since the start (an upgrade): the path it had.
    if (path.endsWith(kDeletedSuffix))
        path.chop(kDeletedSuffix.size());
    return path;
}

QString settingsReportFolder(const QString& name, const QString& exePath)
{
    if (QDir::isAbsolutePath(name))
        return QFileInfo(name).absolutePath();
    return QFileInfo(QFileInfo(exePath).absolutePath() + u'/' + name).absolutePath();
}

QString stateFolder()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(state)) {
        // No home (a locked-down account, HOME unset): no state folder,
        // rather than one at the root.
        const QString home = qEnvironmentVariable("HOME");
        if (!QDir::isAbsolutePath(home))
            return {};
        state = home + QStringLiteral("/.local/state");
    }
    return QDir::cleanPath(state + QStringLiteral("/vantrel"));
}

QString runtimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return QDir::isAbsolutePath(runtime) && ownedByUs(runtime, true) ? QDir::cleanPath(runtime) : QString();
}

QString temporaryFolder()
{
    // Qt's tempPath() is empty for a TMPDIR that does not exist, which would
    // put our folders at the root.
    const QString tmp = qEnvironmentVariable("TMPDIR");
    if (QDir::isAbsolutePath(tmp) && QFileInfo(tmp).isDir())
        return QDir::cleanPath(tmp);
    return QStringLiteral("/tmp");
}

bool makeFolder(const QString& path, bool privateOnly)
{
    if (path.isEmpty())
        return false;
    const QByteArray p = QFile::encodeName(path);
    if (privateOnly)
        ::mkdir(p.constData(), 0700);   // the last part ours alone; its parent exists
    else
        QDir().mkpath(path);
    if (privateOnly ? !ownedByUs(path, true) : !QFileInfo(path).isDir())
        return false;
    return ::access(p.constData(), W_OK | X_OK) == 0;
}

QString privateTempDir()
{
    std::lock_guard<std::mutex> g(folderLock);
    return folder;
}

bool ensurePrivateTempDir()
{
    std::lock_guard<std::mutex> g(folderLock);
    if (!folder.isEmpty() && ownedByUs(folder, true))
        return true;
    QByteArray name = QFile::encodeName(parentDir() + u'/' + namePrefix() + QString::number(::getpid())
                                        + QStringLiteral("-XXXXXX"));
    if (!::mkdtemp(name.data()))   // mode 0700, a name nobody could foresee
        return false;
    folder = QFile::decodeName(name);
    // Held as long as this process, or the report process it hands a
    // failure to, may read the folder: cleaning leaves a locked folder alone.
    if (lockFd >= 0)
        ::close(lockFd);
    lockFd = lockFolder(folder);
    static const bool removeAtExit = std::atexit(removeOwnFolderAtExit) == 0;
    (void)removeAtExit;
    return true;
}

int privateTempDirLock()
{
    std::lock_guard<std::mutex> g(folderLock);
    return lockFd;
}

bool isFolderLock(int fd, const QString& folderPath)
{
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && S_ISDIR(a.st_mode)
        && ::stat(QFile::encodeName(folderPath).constData(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool isInPrivateTempDir(const QString& path)
{
    const QFileInfo file(path);
    const QString dir = file.absolutePath();
    return ownerOf(QFileInfo(dir).fileName()) != 0 && QFileInfo(dir).absolutePath() == parentDir()
        && ownedByUs(dir, true);
}

void removeSpentFolder(const QString& other)
{
    std::unique_lock<std::mutex> g(folderLock);
    const QString path = other.isEmpty() ? folder : other;
    if (path.isEmpty() || ownerOf(QFileInfo(path).fileName()) == 0 || !ownedByUs(path, true))
        return;
    QFile::remove(path + QStringLiteral("/errors"));
    ::rmdir(QFile::encodeName(path).constData());   // only when empty
}

void clearPrivateTempDirs()
{
    const QString own = privateTempDir();
    const QDir parent(parentDir());
    for (const QString& name : parent.entryList({namePrefix() + u'*'}, QDir::Dirs | QDir::Hidden | QDir::System)) {
        const pid_t pid = ownerOf(name);
        const QString path = parent.filePath(name);
        // Never another process's folder while it runs (its signal handler
        // may be writing there), never our own, never anything not ours.
        if (pid == 0 || pid == ::getpid() || path == own || !hasEnded(pid) || !ownedByUs(path, true))
            continue;
        // Nor one whose failure a report process is about to read: the lock
        // went to it with the handoff.
        const int fd = lockFolder(path);
        if (fd < 0)
            continue;
        QDir(path).removeRecursively();
        ::close(fd);
    }
}

} // namespace vantrel::crash
