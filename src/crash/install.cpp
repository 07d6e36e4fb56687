#include "crash/crash.h"

#include "base/exception.h"
#include "base/unhandled.h"
#include "crash/boxes.h"
#include "crash/exception_handoff.h"
#include "crash/install_parts.h"
#include "crash/integrity/exe_check.h"
#include "crash/open_errors.h"
#include "crash/paths.h"
#include "crash/process.h"
#include "crash/report/exception_info.h"
#include "crash/report/fatal_notes.h"
#include "crash/report/signal_report_format.h"
#include "crash/report/signal_handoff.h"
#include "crash/report/throw_site.h"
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
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

[[noreturn]] void showBitFault(const Settings& settings, int argc, char** argv)
{
    int n = argc;
    QApplication app(n, argv);
    showErrorMessage(nullptr, QFileInfo(settings.exePath()).completeBaseName(), settings.text("BitFaultMsg"),
                     "crashBitFaultBox");
    endProcess(0);
}

// The fresh process's box, for a program with a window.
[[noreturn]] void showReportBox(int argc, char** argv, const ErrorInfo& info, const std::vector<std::string>& earlier,
                                const QString& handoff, ReportFile& file)
{
    int n = argc;
    QApplication app(n, argv);
    ErrorSession session(info, false, earlier);
    session.removeOnSave(handoff);
    session.saveOver(file);
    session.run();
    endProcess(1);
}

ReportBox boxFor(const char* option)
{
    return std::strcmp(option, kCrashReportOption) == 0 ? showReportBox : nullptr;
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
        runReportProcess(argc, argv, boxFor(argv[1]));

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
    runReportProcess(argc, argv, boxFor(argv[1]), true);
}

} // namespace vantrel::crash
