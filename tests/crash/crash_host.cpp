// A small program with the crash reporter installed, whose errors come from
// known functions: the child process of the error-path tests. Its one
// window "Form1" has a button "Button3"; pressing it raises the error that
// the first argument names. Lines of what happens go to the log file that
// VANTREL_TEST_BOX_LOG names (the box driver writes there too).
#include "base/exception.h"
#include "base/unhandled.h"
#include "crash/crash.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <QThread>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <vector>
#include <thread>
#include <unistd.h>

namespace {

using vantrel::Exception;
VANTREL_EXCEPTION_CLASS(EDBEditError, Exception);
VANTREL_EXCEPTION_CLASS(EHostEditError, EDBEditError);

void log(QJsonObject o)
{
    o["t"] = double(QDateTime::currentMSecsSinceEpoch());
    QFile f(qEnvironmentVariable("VANTREL_TEST_BOX_LOG"));
    if (f.open(QIODevice::Append))
        f.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
}

void log(const QString& event)
{
    log(QJsonObject {{"host", event}});
}

std::vector<void*> hoard;   // see exhaustMemory

class HostApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* e) override
    {
        try {
            return QApplication::notify(receiver, e);
        } catch (...) {
            vantrel::handleUnhandledException(std::current_exception(), "HostApplication::notify");
            // A program told that memory ran out drops what it hoarded.
            for (void* block : hoard)
                ::operator delete(block);
            hoard.clear();
            log("handled");
            return false;
        }
    }
};

// Whether the log file holds `text` (read from any thread).
bool logHolds(const char* text)
{
    QFile f(qEnvironmentVariable("VANTREL_TEST_BOX_LOG"));
    return f.open(QIODevice::ReadOnly) && f.readAll().contains(text);
}

QString scenario;

__attribute__((noinline)) void Button3Click(const QString& input)
{
    if (!QFile::exists(input) || input.isEmpty())
        throw vantrel::Exception("File " + input.toStdString() + " does not exist.");
}

// The pointer is read at run time, so that the compiler cannot see the
// null and turn the store into something else.
int* volatile nowhere = nullptr;

__attribute__((noinline)) void crashNullPointer()
{
    *nowhere = 1;
}

// A deterministic crash in static initialisation: in every process of this
// executable while the variable is set, as a report process of the same
// executable would meet it too.
__attribute__((constructor)) void crashInStaticInitialisation()
{
    if (std::getenv("CRASH_HOST_STATIC_SEGV"))
        crashNullPointer();
}

__attribute__((noinline)) void crashAbort()
{
    std::abort();
}

__attribute__((noinline)) void workerFails()
{
    throw std::runtime_error("worker failed while joined");
}

// Takes every free descriptor, as a leak would (no close-on-exec).
void exhaustDescriptors()
{
    while (::open("/dev/null", O_RDONLY) >= 0) {
    }
}

// An upgrade of the program while it runs: a new file under the old path.
void replaceOwnExecutable()
{
    const QString self = QCoreApplication::applicationFilePath();
    QFile::remove(self + ".new");
    QFile::copy(self, self + ".new");
    ::rename(QFile::encodeName(self + ".new").constData(), QFile::encodeName(self).constData());
}

// Memory runs out in a handler, for real: the address space is limited to a
// little more than the process uses (the limit's ceiling stays, as a
// fresh process may need), then allocations follow until one fails. What
// was allocated stays allocated until the error is handled, as in a
// program whose cache grew.

__attribute__((noinline)) void exhaustMemory()
{
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    rlimit limit {};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (64u << 20);
    setrlimit(RLIMIT_AS, &limit);
    hoard.reserve(1 << 16);
    for (;;) {
        char* block = static_cast<char*>(::operator new(1 << 20));
        block[0] = 1;
        hoard.push_back(block);
    }
}

// A destructor that throws while the exception `first` unwinds through it.
struct ThrowsOnDestruction {
    ~ThrowsOnDestruction() noexcept(false) { throw std::runtime_error("second, from a destructor"); }
};

__attribute__((noinline)) void throwWhileUnwinding()
{
    ThrowsOnDestruction guard;
    throw std::runtime_error("first, unwinding");
}

// Workers asleep in the calls that a program's threads sleep in, each
// logging how its call ended ("EINTR", "early" for a return before its
// time without an error, "timeout" or "ok" at its natural end) and how
// long it slept. An error is raised only once every one of them sleeps.
struct Sleepers {
    int pipes[2];                  // never written until the natural end
    std::atomic<pid_t> tids[5];
    std::atomic<int> running{5};
    int ms;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
};

void logSleeper(const char* call, const char* result, std::chrono::steady_clock::time_point since, Sleepers* s)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
    log(QJsonObject {{"sleeper", call}, {"result", result}, {"ms", double(ms.count())}});
    if (--s->running == 0)
        log("sleepers-done");
}

const char* callResult(long r)
{
    return r < 0 ? (errno == EINTR ? "EINTR" : "error") : r == 0 ? "timeout" : "ok";
}

__attribute__((noinline)) void sleepInPoll(Sleepers* s)
{
    const auto since = std::chrono::steady_clock::now();
    pollfd p {s->pipes[0], POLLIN, 0};
    s->tids[0] = pid_t(syscall(SYS_gettid));
    const int r = ::poll(&p, 1, s->ms);
    logSleeper("poll", callResult(r), since, s);
}

__attribute__((noinline)) void sleepInNanosleep(Sleepers* s)
{
    const auto since = std::chrono::steady_clock::now();
    timespec t {s->ms / 1000, (s->ms % 1000) * 1000000L};
    s->tids[1] = pid_t(syscall(SYS_gettid));
    const int r = ::nanosleep(&t, &t);
    logSleeper("nanosleep", r < 0 ? callResult(r) : "timeout", since, s);
}

__attribute__((noinline)) void sleepInRead(Sleepers* s, int fd)
{
    const auto since = std::chrono::steady_clock::now();
    char c;
    s->tids[2] = pid_t(syscall(SYS_gettid));
    const long r = ::read(fd, &c, 1);
    logSleeper("read", callResult(r), since, s);
}

__attribute__((noinline)) void sleepInCondWait(Sleepers* s)
{
    const auto since = std::chrono::steady_clock::now();
    timespec until {};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += s->ms / 1000;
    pthread_mutex_lock(&s->mutex);
    s->tids[3] = pid_t(syscall(SYS_gettid));
    // Nothing ever signals it: a return before the time is a wakeup the
    // program did not ask for.
    const int r = pthread_cond_timedwait(&s->cond, &s->mutex, &until);
    pthread_mutex_unlock(&s->mutex);
    logSleeper("pthread_cond_wait", r == ETIMEDOUT ? "timeout" : r == EINTR ? "EINTR" : "early", since, s);
}

__attribute__((noinline)) void sleepInEpoll(Sleepers* s)
{
    const auto since = std::chrono::steady_clock::now();
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event e {};
    e.events = EPOLLIN;
    epoll_ctl(ep, EPOLL_CTL_ADD, s->pipes[0], &e);
    s->tids[4] = pid_t(syscall(SYS_gettid));
    const int r = epoll_wait(ep, &e, 1, s->ms);
    logSleeper("epoll_wait", callResult(r), since, s);
}

// Whether thread `tid` sleeps in the kernel ("S" in its stat line).
bool asleep(pid_t tid)
{
    QFile f(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (tid == 0 || !f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stat = f.readAll();
    const qsizetype end = stat.lastIndexOf(')');
    return end > 0 && stat.mid(end + 2, 1) == "S";
}

// Starts the sleepers (each sleeps `ms` at most) and returns once all sleep.
void startSleepers(int ms)
{
    auto* s = new Sleepers;   // the workers outlive this call
    s->ms = ms;
    for (auto& t : s->tids)
        t = 0;
    if (pipe2(s->pipes, O_CLOEXEC) != 0)
        std::abort();
    int reading[2];
    if (pipe2(reading, O_CLOEXEC) != 0)
        std::abort();
    std::thread(sleepInPoll, s).detach();
    std::thread(sleepInNanosleep, s).detach();
    std::thread(sleepInRead, s, reading[0]).detach();
    std::thread(sleepInCondWait, s).detach();
    std::thread(sleepInEpoll, s).detach();
    // The read's natural end: a byte after its time.
    std::thread([s, out = reading[1]] {
        std::this_thread::sleep_for(std::chrono::milliseconds(s->ms));
        if (::write(out, "x", 1) != 1)
            std::abort();
    }).detach();
    for (int i = 0; i < 10000; ++i) {
        bool all = true;
        for (auto& t : s->tids)
            all = all && asleep(t);
        if (all)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    log("sleepers-asleep");
}

// A policy of the program's own that refuses ptrace (as a sandbox would),
// inherited by every process it starts.
void refusePtrace()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ptrace, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program {sizeof filter / sizeof filter[0], filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        std::abort();
}

[[noreturn]] void failWithoutWindow(const char* how)
{
    if (std::strcmp(how, "qfatal") == 0)
        qFatal("the display went away: %s", "no screen");
    if (std::strcmp(how, "terminate") == 0)
        std::terminate();
    if (std::strcmp(how, "unwind-throw") == 0)
        throwWhileUnwinding();
    crashNullPointer();
    std::abort();
}

void raiseError(QWidget* form)
{
    if (scenario == QLatin1String("missing-file") || scenario == QLatin1String("pause")) {
        if (scenario == QLatin1String("pause")) {
            // A timer of the window and an event that a worker posts to it
            // while the box is open: neither may reach the window before
            // the box is left.
            auto* timer = new QTimer(form);
            QObject::connect(timer, &QTimer::timeout, form, [] { log("tick"); });
            timer->start(20);
            std::thread([form] {
                // Posted once the box driver has logged the box as shown.
                for (int i = 0; i < 6000 && !logHolds("\"box\":\"crashErrorBox\""); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                QMetaObject::invokeMethod(form, [] { log("graph-event"); }, Qt::QueuedConnection);
                log("graph-event-posted");
            }).detach();
        }
        log("raise");
        Button3Click(QString());
    } else if (scenario == QLatin1String("eabort")) {
        throw vantrel::EAbort("Operation aborted");
    } else if (scenario == QLatin1String("dbedit")) {
        throw EHostEditError("Invalid input value. Use the format of the field.");
    } else if (scenario == QLatin1String("segv")) {
        log("raise");
        crashNullPointer();
    } else if (scenario == QLatin1String("sleepers-segv")) {
        startSleepers(60000);
        crashNullPointer();
    } else if (scenario == QLatin1String("sleepers-exception")) {
        startSleepers(2000);
        Button3Click(QString());
    } else if (scenario == QLatin1String("abort")) {
        crashAbort();
    } else if (scenario == QLatin1String("thread-exception")) {
        std::thread([] { throw std::runtime_error("escaped a thread"); }).detach();
    } else if (scenario == QLatin1String("join-worker")) {
        // The GUI thread waits for the thread whose error needs it.
        std::thread worker(workerFails);
        worker.join();
    } else if (scenario == QLatin1String("qthread-wait")) {
        QThread* worker = QThread::create(workerFails);
        worker->start();
        worker->wait();
    } else if (scenario == QLatin1String("segv-after-exception")) {
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            crashNullPointer();
        }).detach();
        Button3Click(QString());
    } else if (scenario == QLatin1String("second-error")) {
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            throw std::runtime_error("second error on a worker");
        }).detach();
        Button3Click(QString());
    } else if (scenario == QLatin1String("oom")) {
        log("raise");
        exhaustMemory();
    } else if (scenario == QLatin1String("unwind-throw")) {
        throwWhileUnwinding();
    } else if (scenario == QLatin1String("emfile-segv")) {
        exhaustDescriptors();
        crashNullPointer();
    } else if (scenario == QLatin1String("replace-self-segv")) {
        replaceOwnExecutable();
        crashNullPointer();
    } else if (scenario == QLatin1String("delete-self-segv")) {
        QFile::remove(QCoreApplication::applicationFilePath());
        crashNullPointer();
    }
}

} // namespace

int main(int argc, char** argv)
{
    // A program without a window: installs the reporter for it and fails
    // (the fresh process, whose arguments end with the same one, shows it).
    if (argc > 1 && std::strncmp(argv[argc - 1], "headless-", 9) == 0) {
        vantrel::crash::installWithoutWindow(argc, argv);
        failWithoutWindow(argv[argc - 1] + 9);
    }
    // A crash before the reporter is installed (static initialisation, a
    // signal right after the start): the handlers in place since before
    // main hand it over all the same. Not in the fresh process, which shows it.
    if (argc > 1 && std::strcmp(argv[argc - 1], "early-segv") == 0 && std::strcmp(argv[1], "--crash-report") != 0)
        crashNullPointer();
    if (std::getenv("CRASH_HOST_REFUSE_PTRACE"))
        refusePtrace();
    vantrel::crash::install(argc, argv);
    // A start and nothing more: what every start does to the private folders.
    if (argc > 1 && std::strcmp(argv[1], "start-only") == 0)
        return 0;
    HostApplication app(argc, argv);
    scenario = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QJsonArray args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    log(QJsonObject {{"host", "started"}, {"args", args}});

    QWidget form;
    form.setObjectName(QStringLiteral("Form1"));
    auto* layout = new QVBoxLayout(&form);
    auto* convert = new QPushButton(QStringLiteral("Convert"));
    convert->setObjectName(QStringLiteral("Button3"));
    layout->addWidget(convert);
    QObject::connect(convert, &QPushButton::clicked, &form, [&form] { raiseError(&form); });
    form.show();
    const int code = app.exec();
    log("exit");
    return code;
}
