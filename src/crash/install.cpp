#include "crash/crash.h"

#include "base/exception.h"
#include "base/unhandled.h"
#include "crash/boxes.h"
#include "crash/integrity/exe_check.h"
#include "crash/paths.h"
#include "crash/process.h"
#include "crash/report/exception_info.h"
#include "crash/report/signal_handoff.h"
#include "crash/report/throw_site.h"
#include "crash/session.h"
#include "crash/settings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <pthread.h>
#include <unistd.h>

namespace vantrel::crash {

namespace {

// Set once by install(), before any thread of the program exists.
int savedArgc = 0;
char** savedArgv = nullptr;

bool onMainThread()
{
    return ::gettid() == ::getpid();
}

// What is known of an exception on the thread that caught it: the stack
// recorded where it was thrown, and the other threads as they are now.
ErrorInfo describe(std::exception_ptr e)
{
    return errorInfoForException(e);
}

bool isAbort(const ErrorInfo& info)
{
    return std::find(info.classChain.begin(), info.classChain.end(), "EAbort") != info.classChain.end();
}

// Handles one error on the GUI thread, whichever thread it came from; the
// calling thread waits until it is over.
void handleOnGuiThread(const ErrorInfo& info, bool canContinue)
{
    auto run = [&] {
        ErrorSession session(info, canContinue);
        session.run();
    };
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app && QThread::currentThread() == app->thread()) {
        run();
    } else if (app) {
        QMetaObject::invokeMethod(app, run, Qt::BlockingQueuedConnection);
    } else if (onMainThread()) {
        // Before the application object exists, or after it is gone.
        int argc = savedArgc;
        QApplication temporary(argc, savedArgv);
        run();
    } else {
        std::fprintf(stderr, "%s: %s\n", info.classChain.front().c_str(), info.message.c_str());
    }
}

void onUnhandled(std::exception_ptr e, const char*)
{
    const auto chain = exceptionClassChain(e);
    if (std::find(chain.begin(), chain.end(), "EAbort") != chain.end())
        return;   // ends silently, without walking the other threads
    handleOnGuiThread(describe(e), true);
}

// An exception reached the top of a thread (or a noexcept boundary): the
// program cannot go on, so the box offers no continue.
[[noreturn]] void onTerminate()
{
    static std::atomic<bool> busy {false};
    const std::exception_ptr e = std::current_exception();
    if (!e || busy.exchange(true)) {
        // Not an exception (a plain std::terminate), or a second one while
        // the first is on screen: the fatal-signal road takes over.
        std::set_terminate(nullptr);
        std::abort();
    }
    const ErrorInfo info = describe(e);
    if (!isAbort(info))
        handleOnGuiThread(info, false);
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

// "PROGRAM --crash-report FILE [ARGS...]": the fresh process that shows the
// box of a process killed by a fatal signal. ARGS are that process's own
// arguments, for a restart.
[[noreturn]] void runSignalReport(int argc, char** argv)
{
    const QString exe = executablePath();
    const QString file = QFile::decodeName(argv[2]);
    QStringList args;
    for (int i = 3; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    setRestartCommand(exe, args, QDir::currentPath());

    ErrorInfo info;
    const bool loaded = loadSignalReport(file.toStdString(), info);
    // The file was written to a private folder of ours; remove it only
    // from there, whatever the command line names.
    const QString base = QFileInfo(privateTempDir()).absolutePath() + u'/';
    if (QFileInfo(file).absoluteFilePath().startsWith(base))
        QFile::remove(file);
    clearPrivateTempDirs();
    if (!loaded)
        endProcess(1);

    int n = argc;
    QApplication app(n, argv);
    handleOnGuiThread(info, false);
    endProcess(1);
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

    if (argc >= 3 && std::strcmp(argv[1], "--crash-report") == 0)
        runSignalReport(argc, argv);

    const QString exe = executablePath();
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    setRestartCommand(exe, args, QDir::currentPath());

    waitForReplacedProcess();
    clearPrivateTempDirs();

    const Settings settings = Settings::load(exe);
    if (!settings.flag("Enabled"))
        return;
    if (settings.flag("CheckFileCrc") && checkExecutable(exe.toStdString()) == ExeCheck::Corrupt)
        showBitFault(settings, argc, argv);

    setUnhandledExceptionHandler(onUnhandled);
    std::set_terminate(onTerminate);
    if (ensurePrivateTempDir())
        installSignalHandlers(privateTempDir().toStdString(), exe.toStdString(), argv);
}

} // namespace vantrel::crash
