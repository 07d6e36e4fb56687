#include "crash/paths.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::crash {

namespace {

const QLatin1String kDeletedSuffix(" (deleted)");

// This process's private folder, once made; guarded by folderLock.
std::mutex folderLock;
QString folder;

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
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && ownedByUs(runtime, true))
        return QDir::cleanPath(runtime);
    return QDir::cleanPath(QDir::tempPath());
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

} // namespace

QString executablePath()
{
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

QString bugReportFilePath(const QString& name, const QString& exePath)
{
    if (QDir::isAbsolutePath(name))
        return name;
    const QString exeDir = QFileInfo(exePath).absolutePath();
    if (::access(QFile::encodeName(exeDir).constData(), W_OK) == 0)
        return QDir(exeDir).filePath(name);
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir(state + QStringLiteral("/vantrel")).filePath(name);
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
    return true;
}

bool isInPrivateTempDir(const QString& path)
{
    const QFileInfo file(path);
    const QString dir = file.absolutePath();
    return ownerOf(QFileInfo(dir).fileName()) != 0 && QFileInfo(dir).absolutePath() == parentDir()
        && ownedByUs(dir, true);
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
        QDir(path).removeRecursively();
    }
}

} // namespace vantrel::crash
