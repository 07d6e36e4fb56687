#include "crash/install_parts.h"

#include "base/exception.h"
#include "crash/exception_handoff.h"
#include "crash/open_errors.h"
#include "crash/paths.h"
#include "crash/process.h"
#include "crash/raw_report.h"
#include "crash/report/exception_info.h"
#include "crash/report/fatal_notes.h"
#include "crash/report/ptrace_stacks.h"
#include "crash/report/signal_handoff.h"
#include "crash/report/signal_report_format.h"
#include "crash/report_job.h"
#include "crash/report_process.h"
#include "crash/saving.h"
#include "crash/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vantrel::crash {

namespace {

// Qt's fatal messages end in abort(): the report of that SIGABRT says them.
QtMessageHandler previousMessageHandler = nullptr;

void keepFatalMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg)
        noteFatalMessage(text.toLocal8Bit().constData());
    if (previousMessageHandler)
        previousMessageHandler(type, context, text);
}

// A program file deleted or replaced since the failing process started (an
// upgrade) stands as "PATH (deleted)" in its module list. This process was
// started from that very file (report_process.h), which /proc/self/exe
// still opens.
void nameDeletedExecutable(ErrorInfo& info, bool reportProgram)
{
    const std::string deleted = QFile::encodeName(executablePath()).toStdString() + " (deleted)";
    for (ErrorInfo::Module& m : info.modules)
        if (m.path == deleted)
            m.path = reportProgram ? "/proc/self/fd/" + std::to_string(kProgramDescriptor) : "/proc/self/exe";
}

// Closes every descriptor above stderr but those of `keep` (-1: none).
void closeDescriptorsBut(std::vector<int> keep)
{
    std::sort(keep.begin(), keep.end());
    unsigned from = 3;
    for (int fd : keep) {
        if (fd < int(from))
            continue;
        if (fd > int(from))
            ::close_range(from, unsigned(fd - 1), 0);
        from = unsigned(fd + 1);
    }
    ::close_range(from, ~0U, 0);
}

} // namespace

QStringList programArgs(int argc, char** argv, int from)
{
    QStringList args;
    for (int i = from; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

bool displayAvailable()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (platform.isEmpty())
        return x11 || wayland;
    if (platform.startsWith("xcb"))
        return x11;
    if (platform.startsWith("wayland"))
        return wayland;
    return true;   // offscreen, minimal, a framebuffer: no display needed
}

std::string terminateSummary(const std::exception_ptr& e)
{
    std::string summary = errorSummary(exceptionClassChain(e), exceptionMessage(e));
    if (const std::string first = exceptionBeingUnwound(); !first.empty())
        summary += " (thrown while " + first + " was being unwound)";
    return summary;
}

void abortWithTerminateNote(const std::exception_ptr& e)
{
    const std::string note = e ? "std::terminate() called with " + terminateSummary(e)
                               : std::string("std::terminate() called with no exception in hand");
    noteFatalMessage(note.c_str());
    std::set_terminate(nullptr);
    std::abort();
}

void runReportProcess(int argc, char** argv, ReportBox box, bool reportProgram)
{
    // Descriptors the failing process leaked without close-on-exec are no
    // use here, and a process that failed for want of descriptors passes
    // on a full table. Kept: the handoff itself when it is anonymous (a
    // crash before installation hands over /proc/self/fd/N), and the lock
    // of the failing process's folder, held until this process ends.
    int handoff = -1;
    if (std::strncmp(argv[2], "/proc/self/fd/", 14) == 0)
        handoff = std::atoi(argv[2] + 14);
    const int lock = handoff != kFolderLockDescriptor
            && isFolderLock(kFolderLockDescriptor, QFileInfo(QFile::decodeName(argv[2])).absolutePath())
        ? kFolderLockDescriptor : -1;
    closeDescriptorsBut({handoff, lock, kReleaseDescriptor, kThreadsDescriptor, reportProgram ? kProgramDescriptor : -1});
    if (reportProgram)
        ::fcntl(kProgramDescriptor, F_SETFD, FD_CLOEXEC);
    keepFailingProcess();
    if (lock >= 0)
        ::fcntl(lock, F_SETFD, FD_CLOEXEC);   // not for a restarted program
    // Nobody may read our stderr any more (the failing process's parent
    // has seen it end): a line written there must not end this process.
    std::signal(SIGPIPE, SIG_IGN);
    const QString exe = executablePath();
    setRestartCommand(exe, programArgs(argc, argv, 3), QDir::currentPath());
    QString file = QFile::decodeName(argv[2]);
    std::vector<std::string> earlier;
    // The handoff is kept until a report is saved: moved into this
    // process's own folder, which no other start cleans while we run. The
    // failing process's folder may go once it has ended.
    const QString failingFolder = isInPrivateTempDir(file) ? QFileInfo(file).absolutePath() : QString();
    if (isInPrivateTempDir(file) && ensurePrivateTempDir()) {
        earlier = readOpenErrors(QFileInfo(file).absolutePath());
        const QString kept = QDir(privateTempDir()).filePath(QFileInfo(file).fileName());
        if (QFile::rename(file, kept))
            file = kept;
        // A crash of this process is written there too, beside what it
        // shows (it starts no further process).
        installSignalHandlers(privateTempDir().toStdString(), exe.toStdString(), argv);
    }

    ErrorInfo info;
    const bool exception = readExceptionHandoff(file, info);
    if (!exception && !loadSignalReport(file.toStdString(), info)) {
        std::fprintf(stderr, "%s: the crash report %s cannot be read\n", argv[0], argv[2]);
        endProcess(1);
    }
    // A fatal signal's process waits with its other threads unread.
    const std::string handoffPath = QFile::encodeName(file).toStdString();
    if (ErrorInfo again; !exception
        && takeFailingThreads(handoffPath, info.pid, info.threadId, threads::appendThreadsFromOutside)
        && loadSignalReport(handoffPath, again))
        info = std::move(again);
    nameDeletedExecutable(info, reportProgram);
    const std::string summary = errorSummary(info.classChain, info.message);
    earlier.erase(std::remove(earlier.begin(), earlier.end(), summary), earlier.end());

    const Settings settings = Settings::load(exe);
    const std::string program = QFileInfo(exe).fileName().toStdString();
    ReportFile reportFile(settings.text("BugRepFile"), exe, false, info.pid, info.time);
    reportFile.save(QString::fromStdString(rawReport(info, earlier, program)));

    if (box && displayAvailable())
        box(argc, argv, info, earlier, file, reportFile);
    // No display for a box: the report all the same, and where it is.
    releaseFailingProcess();   // no screenshot to take
    ReportJob job(info, reportOptions(settings, earlier));
    job.start();
    job.waitComplete();
    const bool saved = reportFile.save(QString::fromStdString(job.finalText({}, {})));
    if (saved)
        QFile::remove(file);
    sayWhereSaved(reportFile, saved);
    if (saved) {
        // Nothing of this failure is left to read: its folders go now
        // rather than at some later start. The failing process's only after
        // a fatal signal, which ends it; a program that goes on after an
        // exception keeps its folder for what may still fail.
        if (!exception && !failingFolder.isEmpty() && failingFolder != privateTempDir())
            removeSpentFolder(failingFolder);
        removeSpentFolder();
    }
    endProcess(1);
}

void installFatalRoad(const QString& exe, int argc, char** argv)
{
    previousMessageHandler = qInstallMessageHandler(keepFatalMessages);
    clearPrivateTempDirs();
    const bool folder = ensurePrivateTempDir();
    const QString why = QString::fromLocal8Bit(std::strerror(errno));
    reserveForReportProcess(exe, privateTempDir(), programArgs(argc, argv, 1));
    if (!folder) {
        warnReportingPart("private folder", why);
        return;
    }
    installSignalHandlers(privateTempDir().toStdString(), exe.toStdString(), argv);
}

} // namespace vantrel::crash
