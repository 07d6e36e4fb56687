#include "crash/crash.h"

#include "base/exception.h"
#include "base/unhandled.h"
#include "crash/boxes.h"
#include "crash/exception_handoff.h"
#include "crash/integrity/exe_check.h"
#include "crash/open_errors.h"
#include "crash/paths.h"
#include "crash/process.h"
#include "crash/raw_report.h"
#include "crash/report/exception_info.h"
#include "crash/report/fatal_notes.h"
#include "crash/report/ptrace_stacks.h"
#include "crash/report/signal_report_format.h"
#include "crash/report/signal_handoff.h"
#include "crash/report/throw_site.h"
#include "crash/report_job.h"
#include "crash/report_process.h"
#include "crash/saving.h"
#include "crash/session.h"
#include "crash/settings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace vantrel::crash {

namespace {

// How long a thread that is not the GUI thread waits for the GUI thread to
// take its error. The GUI thread answers within milliseconds unless it is
// blocked, typically waiting for the very thread that failed (a join):
// then the error goes to the fresh process instead.
constexpr auto kGuiTakeTimeout = std::chrono::milliseconds(1000);

// Set once by install(), before any thread of the program exists.
int savedArgc = 0;
char** savedArgv = nullptr;

// This thread is inside the handling of an error: a second error on it is
// the reporter's own and goes the fatal-signal road.
thread_local bool handlingHere = false;

bool onMainThread()
{
    return ::gettid() == ::getpid();
}

QStringList programArgs(int argc, char** argv, int from)
{
    QStringList args;
    for (int i = from; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

bool isAbort(const ErrorInfo& info)
{
    return std::find(info.classChain.begin(), info.classChain.end(), "EAbort") != info.classChain.end();
}

void runSession(const ErrorInfo& info, bool canContinue)
{
    handlingHere = true;
    ErrorSession session(info, canContinue);
    session.run();
    handlingHere = false;
}

// Whether a window can be had: Qt would end the process (a fatal message)
// when its platform finds no display.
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

// Offers the error to the GUI thread. False when the GUI thread did not
// take it in time (it is then withdrawn); true once the GUI thread has
// handled it.
bool handOnToGuiThread(QApplication* app, const ErrorInfo& info, bool canContinue)
{
    struct Offer {
        std::mutex lock;
        std::condition_variable changed;
        enum { Offered, Taken, Done, Withdrawn } state = Offered;
    };
    auto offer = std::make_shared<Offer>();
    QMetaObject::invokeMethod(app, [offer, info, canContinue] {
        {
            std::lock_guard<std::mutex> g(offer->lock);
            if (offer->state == Offer::Withdrawn)
                return;
            offer->state = Offer::Taken;
        }
        offer->changed.notify_all();
        runSession(info, canContinue);
        {
            std::lock_guard<std::mutex> g(offer->lock);
            offer->state = Offer::Done;
        }
        offer->changed.notify_all();
    }, Qt::QueuedConnection);
    std::unique_lock<std::mutex> g(offer->lock);
    if (!offer->changed.wait_for(g, kGuiTakeTimeout, [&] { return offer->state != Offer::Offered; })) {
        offer->state = Offer::Withdrawn;
        return false;
    }
    offer->changed.wait(g, [&] { return offer->state == Offer::Done; });
    return true;
}

// No GUI thread takes the error: the fresh process shows its box (without
// continue), as for a fatal signal, and this process ends.
[[noreturn]] void handOverToReportProcess(const ErrorInfo& info)
{
    releaseSpareDescriptors();
    if (ensurePrivateTempDir()) {
        const QString file = QDir(privateTempDir()).filePath(QStringLiteral("exception-%1.json").arg(::getpid()));
        if (writeExceptionHandoff(file, info) && startReportProcess(file))
            endProcess(1);
    }
    std::fprintf(stderr, "%s\n(no crash report could be made)\n",
                 errorSummary(info.classChain, info.message).c_str());
    endProcess(1);
}

// Handles one error on the GUI thread, whichever thread it came from; the
// calling thread waits until it is over.
void handleError(const ErrorInfo& info, bool canContinue)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app && QThread::currentThread() == app->thread()) {
        runSession(info, canContinue);
        return;
    }
    if (app) {
        if (handOnToGuiThread(app, info, canContinue))
            return;
    } else if (onMainThread() && !QCoreApplication::instance() && displayAvailable()) {
        // Before the application object exists, or after it is gone.
        int argc = savedArgc;
        QApplication temporary(argc, savedArgv);
        runSession(info, canContinue);
        return;
    }
    handOverToReportProcess(info);
}

void onUnhandled(std::exception_ptr e, const char*)
{
    const auto chain = exceptionClassChain(e);
    if (std::find(chain.begin(), chain.end(), "EAbort") != chain.end())
        return;   // ends silently, without walking the other threads
    handleError(errorInfoForException(e), true);
}

// An exception reached the top of a thread (or a noexcept boundary): the
// program cannot go on, so the box offers no continue.
// The exception in hand at a terminate, with the one a destructor's throw
// interrupted (the run-time passes on only the second).
std::string terminateSummary(const std::exception_ptr& e)
{
    std::string summary = errorSummary(exceptionClassChain(e), exceptionMessage(e));
    if (const std::string first = exceptionBeingUnwound(); !first.empty())
        summary += " (thrown while " + first + " was being unwound)";
    return summary;
}

// std::terminate with nothing a box could show, or in a program without a
// window: the fatal-signal road reports it, with what terminate had in hand.
[[noreturn]] void abortWithTerminateNote(const std::exception_ptr& e)
{
    const std::string note = e ? "std::terminate() called with " + terminateSummary(e)
                               : std::string("std::terminate() called with no exception in hand");
    noteFatalMessage(note.c_str());
    std::set_terminate(nullptr);
    std::abort();
}

[[noreturn]] void onTerminateWithoutWindow()
{
    abortWithTerminateNote(std::current_exception());
}

[[noreturn]] void onTerminate()
{
    const std::exception_ptr e = std::current_exception();
    if (!e || handlingHere) {
        // Not an exception (a plain std::terminate), or one thrown by the
        // handling of an error on this very thread: the fatal-signal road
        // takes over, and its report names what was being handled.
        if (e)
            noteErrorBegins(errorSummary(exceptionClassChain(e), exceptionMessage(e)));
        abortWithTerminateNote(e);
    }
    ErrorInfo info = errorInfoForException(e);
    if (const std::string first = exceptionBeingUnwound(); !first.empty())
        info.message += " (thrown while " + first + " was being unwound)";
    if (!isAbort(info))
        handleError(info, false);
    endProcess(1);
}

// Qt's fatal messages end in abort(): the report of that SIGABRT says them.
QtMessageHandler previousMessageHandler = nullptr;

void keepFatalMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg)
        noteFatalMessage(text.toLocal8Bit().constData());
    if (previousMessageHandler)
        previousMessageHandler(type, context, text);
}

[[noreturn]] void showBitFault(const Settings& settings, int argc, char** argv)
{
    int n = argc;
    QApplication app(n, argv);
    showErrorMessage(nullptr, QFileInfo(settings.exePath()).completeBaseName(), settings.text("BitFaultMsg"),
                     "crashBitFaultBox");
    endProcess(0);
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

// "PROGRAM --crash-report FILE [ARGS...]": the fresh process that shows the
// box of a process that could not (a fatal signal, or an exception its GUI
// thread did not take); without a window it writes the report and says
// where. ARGS are that process's own arguments, for a restart.
[[noreturn]] void runReportProcess(int argc, char** argv, bool withWindow, bool reportProgram = false)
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

    // No display for a box: the report all the same, and where it is.
    if (!withWindow || !displayAvailable()) {
        releaseFailingProcess();   // no screenshot to take
        ReportJob job(info, reportOptions(settings, earlier));
        job.start();
        job.waitComplete();
        const bool saved = reportFile.save(QString::fromStdString(job.finalText({}, {})));
        if (saved)
            QFile::remove(file);
        sayWhereSaved(reportFile, saved);
        endProcess(1);
    }
    int n = argc;
    QApplication app(n, argv);
    ErrorSession session(info, false, earlier);
    session.removeOnSave(file);
    session.saveOver(reportFile);
    session.run();
    endProcess(1);
}

// What both kinds of program install: the private folder, the reserve and
// the fatal-signal handler. Says on stderr what could not be set up.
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

} // namespace

void install(int argc, char** argv)
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    savedArgc = argc;
    savedArgv = argv;

    if (argc >= 3 && isReportOption(argv[1]))
        runReportProcess(argc, argv, std::strcmp(argv[1], kCrashReportOption) == 0);

    const QString exe = executablePath();
    setRestartCommand(exe, programArgs(argc, argv, 1), QDir::currentPath());
    waitForReplacedProcess();

    const Settings settings = Settings::load(exe);
    if (!settings.flag("Enabled")) {
        removeSignalHandlers();   // in place since before main
        clearPrivateTempDirs();
        return;
    }
    if (settings.flag("CheckFileCrc") && checkExecutable(exe.toStdString()) == ExeCheck::Corrupt)
        showBitFault(settings, argc, argv);

    setUnhandledExceptionHandler(onUnhandled);
    std::set_terminate(onTerminate);
    installFatalRoad(exe, argc, argv);
}

void runReportProgram(int argc, char** argv)
{
    if (argc < 3 || !isReportOption(argv[1])) {
        std::fprintf(stderr, "%s: started by the crash reporter only\n", kReportProgramName);
        endProcess(2);
    }
    // argv[0] is the failing program's path: the report, the title and a
    // restart are that program's.
    setProgramPath(QFile::decodeName(argv[0]));
    setReportedExecutable(argv[0]);
    savedArgc = argc;
    savedArgv = argv;
    runReportProcess(argc, argv, std::strcmp(argv[1], kCrashReportOption) == 0, true);
}

void installAtLoad(int argc, char** argv, char** envp)
{
    installSignalHandlersEarly(argc, argv, envp);
}

void installWithoutWindow(int argc, char** argv)
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    if (argc >= 3 && isReportOption(argv[1]))
        runReportProcess(argc, argv, false);
    setWindowlessReport();
    const QString exe = executablePath();
    if (Settings::load(exe).flag("Enabled")) {
        std::set_terminate(onTerminateWithoutWindow);
        installFatalRoad(exe, argc, argv);
    }
    else
        removeSignalHandlers();
}

} // namespace vantrel::crash
