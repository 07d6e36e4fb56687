/*
 * Restarts the program by starting a detached copy with the command line remembered by
 * setRestartCommand (which must run first), marking it with this process's pid in an environment
 * variable. The copy reads and clears that variable at its start and polls until the old process
 * has ended or the time is up. endProcess leaves at once through _exit once C streams are flushed.
 */
#include "crash/process.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace vantrel::crash {

namespace {
// Set once at installation, before any other thread exists.
QString restartExe;
QStringList restartArgs;
QString restartDir;

const char* const replacesVar = "VANTREL_CRASH_REPLACES";

// Gone, or a zombie that nothing but its parent's reaping keeps.
bool ended(pid_t pid)
{
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // A stat file that cannot be opened counts as ended: the process vanished between the two
    // checks.
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    // The line reads "PID (NAME) STATE ..." and NAME may itself hold ')', so the last ')' is
    // taken; the state letter sits two characters past it.
    return close > 0 && line.size() > close + 2 && (line[close + 2] == 'Z' || line[close + 2] == 'X');
}
} // namespace

void setRestartCommand(const QString& exe, const QStringList& args, const QString& workDir)
{
    restartExe = exe;
    restartArgs = args;
    restartDir = workDir;
}

bool startReplacement()
{
    QProcess p;
    p.setProgram(restartExe);
    p.setArguments(restartArgs);
    p.setWorkingDirectory(restartDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The copy finds this pid here and waits on it.
    env.insert(QLatin1String(replacesVar), QString::number(::getpid()));
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    return p.startDetached();
}

void waitForReplacedProcess(int timeoutMs)
{
    const char* value = std::getenv(replacesVar);
    if (!value)
        return;
    const long pid = std::strtol(value, nullptr, 10);
    ::unsetenv(replacesVar);  // not for our own children
    // Also covers a value strtol could not parse, which gives 0.
    if (pid <= 1 || pid == ::getpid())
        return;
    // Polls every 10 ms: with the default 30000 ms, at most 3000 rounds, then it returns whether
    // or not the old process has ended.
    for (int waited = 0; waited < timeoutMs && !ended(pid_t(pid)); waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void endProcess(int code)
{
    std::fflush(nullptr);
    ::_exit(code);
}

} // namespace vantrel::crash
