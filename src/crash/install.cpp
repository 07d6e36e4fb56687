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
    } else if (onMainThread() && !QCoreApplication::instance()) {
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
[[noreturn]] void onTerminate()
{
    const std::exception_ptr e = std::current_exception();
    if (!e || handlingHere) {
        // Not an exception (a plain std::terminate), or one thrown by the
        // handling of an error on this very thread: the fatal-signal road
        // takes over, and its report names what was being handled.
        if (e)
            noteErrorBegins(errorSummary(exceptionClassChain(e), exceptionMessage(e)));
        std::set_terminate(nullptr);
        std::abort();
    }
    const ErrorInfo info = errorInfoForException(e);
    if (!isAbort(info))
        handleError(info, false);
    endProcess(1);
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
void nameDeletedExecutable(ErrorInfo& info)
{
    const std::string deleted = QFile::encodeName(executablePath()).toStdString() + " (deleted)";
    for (ErrorInfo::Module& m : info.modules)
        if (m.path == deleted)
            m.path = "/proc/self/exe";
}

// "PROGRAM --crash-report FILE [ARGS...]": the fresh process that shows the
// box of a process that could not (a fatal signal, or an exception its GUI
// thread did not take); without a window it writes the report and says
// where. ARGS are that process's own arguments, for a restart.
[[noreturn]] void runReportProcess(int argc, char** argv, bool withWindow)
{
    // Descriptors the failing process leaked without close-on-exec are no
    // use here, and a process that failed for want of descriptors passes
    // on a full table.
    // The handoff itself may be one of them: a crash before installation
    // hands over an anonymous file as /proc/self/fd/N.
    int handoff = -1;
    if (std::strncmp(argv[2], "/proc/self/fd/", 14) == 0)
        handoff = std::atoi(argv[2] + 14);
    if (handoff >= 3) {
        if (handoff > 3)
            ::close_range(3, static_cast<unsigned>(handoff - 1), 0);
        ::close_range(static_cast<unsigned>(handoff + 1), ~0U, 0);
    } else {
        ::close_range(3, ~0U, 0);
    }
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
    if (!readExceptionHandoff(file, info) && !loadSignalReport(file.toStdString(), info)) {
        std::fprintf(stderr, "%s: the crash report %s cannot be read\n", argv[0], argv[2]);
        endProcess(1);
    }
    nameDeletedExecutable(info);
    const std::string summary = errorSummary(info.classChain, info.message);
    earlier.erase(std::remove(earlier.begin(), earlier.end(), summary), earlier.end());

    const Settings settings = Settings::load(exe);
    const QString reportPath = bugReportFilePath(settings.text("BugRepFile"), exe);
    const std::string program = QFileInfo(exe).fileName().toStdString();
    writeBugReportFile(reportPath, QString::fromStdString(rawReport(info, earlier, program)), false);

    if (!withWindow) {
        ReportJob job(info, reportOptions(settings, earlier));
        job.start();
        job.waitComplete();
        if (writeBugReportFile(reportPath, QString::fromStdString(job.finalText({}, {})), false)) {
            QFile::remove(file);
            std::fprintf(stderr, "%s: crash report saved in %s\n", program.c_str(),
                         QFile::encodeName(reportPath).constData());
        }
        endProcess(1);
    }
    int n = argc;
    QApplication app(n, argv);
    ErrorSession session(info, false, earlier);
    session.removeOnSave(file);
    session.run();
    endProcess(1);
}

// What both kinds of program install: the private folder, the reserve and
// the fatal-signal handler. Says on stderr what could not be set up.
void installFatalRoad(const QString& exe, int argc, char** argv)
{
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

    if (argc >= 3 && std::strcmp(argv[1], kCrashReportOption) == 0)
        runReportProcess(argc, argv, true);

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
    if (argc >= 3 && std::strcmp(argv[1], kCrashReportOption) == 0)
        runReportProcess(argc, argv, false);
    const QString exe = executablePath();
    if (Settings::load(exe).flag("Enabled"))
        installFatalRoad(exe, argc, argv);
    else
        removeSignalHandlers();
}

} // namespace vantrel::crash
