#include "crash/paths.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::crash {

QString executablePath()
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    return QString::fromLocal8Bit(buf, int(n));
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

namespace {

QString baseDir()
{
    return QDir::tempPath() + QStringLiteral("/vantrel-crash-") + QString::number(::getuid());
}

// A folder we may keep private files in: a real folder (not a symlink)
// owned by us, readable by nobody else.
bool makePrivate(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    return (st.st_mode & 0777) == 0700 || ::chmod(p.constData(), 0700) == 0;
}

} // namespace

QString privateTempDir()
{
    return baseDir() + u'/' + QString::number(::getpid());
}

bool ensurePrivateTempDir()
{
    return makePrivate(baseDir()) && makePrivate(privateTempDir());
}

void clearPrivateTempDirs()
{
    // Only inside a base folder that is really ours: never follow a link
    // someone else planted there.
    if (!makePrivate(baseDir()))
        return;
    const QDir base(baseDir());
    const QString self = QString::number(::getpid());
    for (const QString& name : base.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        bool isPid = false;
        const int pid = name.toInt(&isPid);
        const bool gone = isPid && pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
        if (name == self || gone || !isPid)
            QDir(base.filePath(name)).removeRecursively();
    }
}

} // namespace vantrel::crash
