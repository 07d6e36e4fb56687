// The bug report of real failures: crash_probe fails in known functions (a
// throw, a null write, a call through a null pointer, abort, a division by
// zero, a worker thread's stack overflow) and prints its report; these tests
// read it.
#include "crash/report/error_info.h"
#include "crash/report/report.h"
#include "crash/report/signal_handoff.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <ucontext.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Tests the crash reporter end to end by running the crash_probe executable in a given mode and
// checking the report it prints against the probe's own source. runProbe spawns the probe and
// drains its stdout, section and failingThreadStack cut the report text apart, and markerLine
// finds expected line numbers by searching the probe source for "// probe: " markers, so the frame
// checks follow edits to that file. Signal cases pass a report folder plus restart arguments and
// expect the probe to die of its signal, while exception cases expect a normal exit with status 0.
// The last tests call writeSignalReport and loadSignalReport directly in this process, and environ
// is declared so both spawn helpers hand the child the test's own environment.
extern char** environ;

namespace {

// The result of one probe run: output is the decoded stdout, and status is the raw waitpid status,
// read with WIFSIGNALED or WIFEXITED; it stays 0 when no process was waited for.
struct ProbeRun {
    QString output;
    int status = 0;
};

// Runs the probe and reads its output until every writer has closed it:
// after a fatal signal the fresh process that prints the report outlives
// the probe and writes to the same pipe.
ProbeRun runProbe(const QStringList& args)
{
    // storage owns every argument's bytes and is filled completely before any pointer is taken, so
    // the char* entries in argv stay valid through posix_spawn; argv[0] is the probe path fixed at
    // build time.
    std::vector<QByteArray> storage = {QByteArray(CRASH_PROBE_PATH)};
    for (const auto& a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    // If no pipe can be made, the run comes back empty with status 0.
    int out[2];
    if (pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end, and the child drops the read end so that it
    // holds nothing but the writer.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its own copy of the write end, or read would never see end of file,
    // since the parent itself would still count as a writer.
    close(out[1]);
    ProbeRun run;
    QByteArray bytes;
    char buf[65536];
    ssize_t n;
    // The loop ends only when every holder of the write end has closed it, including the reporting
    // process that outlives the probe; a read error also ends it.
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        bytes.append(buf, n);
    close(out[0]);
    // Waiting comes after draining, so a probe writing more than the pipe holds cannot block while
    // the test waits; pid is only meaningful when the spawn succeeded.
    if (rc == 0)
        waitpid(pid, &run.status, 0);
    run.output = QString::fromLocal8Bit(bytes);
    return run;
}

// /proc/PID/cmdline holds the arguments separated by NUL bytes; an empty array comes back when the
// process is gone or the file cannot be opened.
QByteArray readCmdline(pid_t pid)
{
    QFile file(QString("/proc/%1/cmdline").arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The line of the probe's source that carries "probe: MARKER".
int markerLine(const QString& marker)
{
    // The lookup returns -1 when the source is unreadable, which makes every regex built from that
    // line number fail to match.
    QFile source(CRASH_PROBE_SOURCE);
    if (!source.open(QIODevice::ReadOnly))
        return -1;
    // Lines are counted from 1, and the first line containing the marker wins.
    int line = 0;
    while (!source.atEnd()) {
        ++line;
        if (source.readLine().contains(("// probe: " + marker).toUtf8()))
            return line;
    }
    return -1;
}

// The text of one section: what stands between its heading and the next.
QString section(const QString& report, const QString& title)
{
    // A heading is the title, a colon, and a rule of dashes one longer than the title so that it
    // also covers the colon; "general" gives "general:\n--------\n" with 8 dashes.
    const QString heading = title + ":\n" + QString(title.size() + 1, '-') + "\n";
    const auto start = report.indexOf(heading);
    if (start < 0)
        return {};
    const auto body = start + heading.size();
    // The next heading is a blank line followed by a title of lowercase letters and spaces, a
    // colon and its rule; the expression is static so it is compiled only once.
    static const QRegularExpression nextHeading("\n\n[a-z ]+:\n-+\n");
    const auto match = nextHeading.match(report, body);
    // The body runs up to the blank line in front of the next heading, or, with -1, to the end of
    // the report for the last section.
    return report.mid(body, match.hasMatch() ? match.capturedStart() - body : -1);
}

// The block of the call stack that belongs to the failing thread.
QString failingThreadStack(const QString& callStack)
{
    // Thread blocks are separated by blank lines and the failing thread comes first; when there is
    // no blank line, indexOf gives -1 and left(-1) returns the whole text.
    return callStack.left(callStack.indexOf("\n\n"));
}

} // namespace

// Each private slot is run by QtTest as one test, and every slot ending in _data fills a table
// that its test runs once per row.
class TestCrashReport : public QObject {
    Q_OBJECT

private slots:
    void reportOfFailure_data();
    void reportOfFailure();
    void relativeColumnsFollowTheOptions_data();
    void relativeColumnsFollowTheOptions();
    void fatalSignalInStaticInitialisation();
    void processesLeaveOutOtherCommandLines();
    void throwsUseLibgccsUnwinder();
    void damagedHandoffFileIsRefused();
    void classNamesFromTheThrownObject_data();
    void classNamesFromTheThrownObject();
    void handoffReadsBackWhatWasWritten_data();
    void handoffReadsBackWhatWasWritten();
};

void TestCrashReport::reportOfFailure_data()
{
    // mode holds the probe arguments, space-separated for exception rows; function and marker
    // locate the expected failing frame; signal is 0 for a C++ exception and otherwise the signal
    // that must end the probe; threadName is the failing thread's name.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("signal");          // 0: a C++ exception
    QTest::addColumn<QString>("threadName");

    // Rows with signal 0 expect the probe to report and then exit normally.
    QTest::newRow("exception") << "throw" << "throwFromNamedFunction" << "throw site"
                               << "EProbeError (derived from Exception)" << "probe failure 42" << 0
                               << "crash_probe";
    // The throw site travels with the exception object, however it reaches
    // the catch and whatever the handler throws meanwhile.
    QTest::newRow("rethrown") << "throwsite rethrow" << "throwFromNamedFunction" << "throw site"
                              << "EProbeError (derived from Exception)" << "probe failure 42" << 0 << "crash_probe";
    QTest::newRow("std::future::get") << "throwsite future" << "throwFromNamedFunction" << "throw site"
                                      << "EProbeError (derived from Exception)" << "probe failure 42" << 0
                                      << "crash_probe";
    // The expected site is the function and marker where the exception object is made, not where
    // it is later thrown.
    QTest::newRow("std::make_exception_ptr") << "throwsite made" << "makeExceptionInNamedFunction" << "made"
                                             << "EProbeError (derived from Exception)" << "probe failure 42" << 0
                                             << "crash_probe";
    QTest::newRow("other thread") << "throwsite thread" << "throwFromNamedFunction" << "throw site"
                                  << "EProbeError (derived from Exception)" << "probe failure 42" << 0
                                  << "crash_probe";
    // Memory exhausted and kept so: the reserve given back at the throw
    // carries the report, which names the bad_alloc and its thrower.
    QTest::newRow("out of memory") << "oom" << "exhaustMemory" << "exhausted"
                                   << "std::bad_alloc (derived from std::exception)" << "std::bad_alloc" << 0
                                   << "crash_probe";
    // Signal rows give only the start of the message, since addresses and process ids that follow
    // vary from run to run.
    QTest::newRow("null write") << "segv" << "writeThroughNull" << "null write" << "SIGSEGV"
                                << "Segmentation fault (address not mapped)" << int(SIGSEGV) << "crash_probe";
    // The fault address printed here is all zeros because the call jumps to a null target.
    QTest::newRow("call through null") << "nullcall" << "callThroughNull" << "null call" << "SIGSEGV"
                                       << "Segmentation fault (address not mapped) at address 0x0000000000000000"
                                       << int(SIGSEGV) << "crash_probe";
    QTest::newRow("abort") << "abort" << "abortFromNamedFunction" << "abort call" << "SIGABRT" << "Aborted"
                           << int(SIGABRT) << "crash_probe";
    // Only the prefix is fixed here; glibc's assertion text at the end of the message is checked
    // separately below.
    QTest::newRow("assertion") << "assert" << "assertFromNamedFunction" << "assertion" << "SIGABRT"
                               << "Aborted at address 0x" << int(SIGABRT) << "crash_probe";
    // The message stops before the sender's pid, which changes with every run.
    QTest::newRow("SIGSEGV sent by kill") << "sent" << "sendSignalToSelf" << "sent" << "SIGSEGV"
                                          << "Segmentation fault (sent by process " << int(SIGSEGV)
                                          << "crash_probe";
    QTest::newRow("division by zero") << "fpe" << "divideByZero" << "division" << "SIGFPE"
                                      << "Arithmetic exception (integer divide by zero)" << int(SIGFPE)
                                      << "crash_probe";
    // The failing thread is a worker named probe-overflow, so the main thread must then show up
    // among the other threads.
    QTest::newRow("worker stack overflow") << "overflow" << "recurseWithoutEnd" << "recursion" << "SIGSEGV"
                                           << "Stack overflow" << int(SIGSEGV) << "probe-overflow";
}

void TestCrashReport::reportOfFailure()
{
    QFETCH(QString, mode);
    QFETCH(QString, function);
    QFETCH(QString, marker);
    QFETCH(QString, className);
    QFETCH(QString, message);
    QFETCH(int, signal);
    QFETCH(QString, threadName);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Signal modes get the mode, a report folder and two arguments the fresh process should
    // receive for a restart; exception modes just split the mode string into arguments.
    const ProbeRun run = signal ? runProbe({mode, dir.path(), "input.avi", "2"}) : runProbe(mode.split(' '));
    const QString& report = run.output;

    if (signal) {
        // The failing process still dies of its signal; the fresh process
        // received the original arguments for a restart.
        QVERIFY2(WIFSIGNALED(run.status) && WTERMSIG(run.status) == signal, qPrintable(report));
        // In this case the first report line lists only the trailing restart arguments, without
        // the mode and the folder.
        QVERIFY2(report.startsWith("arguments: input.avi 2\n"), qPrintable(report.left(200)));
        // It inherited no descriptor that the failing process left open.
        const QString descriptors = report.split('\n').value(1);
        QVERIFY2(descriptors.startsWith("descriptors: 0=") && !descriptors.contains("inheritable"),
                 qPrintable(descriptors));
    } else {
        QVERIFY(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
    }

    // These sections must all have non-empty bodies; registers and a stack dump exist only for
    // signals, and the disassembly is checked in both cases.
    QStringList titles = {"general", "call stack", "modules", "processes", "hardware"};
    if (signal)
        titles << "cpu registers" << "stack dump";
    titles << "disassembling";
    for (const auto& title : titles)
        QVERIFY2(!section(report, title).trimmed().isEmpty(), qPrintable("section " + title + "\n" + report));
    // section returns empty both when a heading is missing and when its body is empty, so
    // exception reports pass only without these two sections.
    if (!signal) {
        QVERIFY(section(report, "cpu registers").isEmpty());
        QVERIFY(section(report, "stack dump").isEmpty());
    }

    const QString general = section(report, "general");
    // Cutting at "general:" drops the lines printed in front of the report proper, so reportField
    // sees the report starting at its first section.
    const QString plainReport = report.mid(report.indexOf("general:"));
    QCOMPARE(vantrel::crash::reportField(plainReport.toStdString(), "exception class"), className.toStdString());
    const QString exceptionMessage =
        QString::fromStdString(vantrel::crash::reportField(plainReport.toStdString(), "exception message"));
    // Only the start is compared, since signal messages go on with an address or a pid.
    QVERIFY2(exceptionMessage.startsWith(message), qPrintable(general));
    // glibc's text for a failed assertion comes along.
    if (mode == "assert")
        QVERIFY2(exceptionMessage.endsWith(": Assertion `g_zero == 1 && \"probe assertion\"' failed."),
                 qPrintable(exceptionMessage));
    QVERIFY2(general.contains(QRegularExpression("version +: 1\\.0\\.0\\.2")), qPrintable(general));
    // The thread line carries a numeric id followed by the quoted thread name.
    QVERIFY2(general.contains(QRegularExpression("thread +: \\d+ \"" + threadName + "\"")), qPrintable(general));

    // The failing thread comes first and names the function with its file
    // and line, as the symbols allow.
    const QString callStack = section(report, "call stack");
    const QString failing = failingThreadStack(callStack);
    QVERIFY2(failing.startsWith("failing thread"), qPrintable(callStack));
    QVERIFY2(failing.contains("\"" + threadName + "\""), qPrintable(failing));
    const QRegularExpression frame(QString("crash_probe\\.cpp +%1 +\\+\\d+ +[^\\n]*%2")
                                       .arg(markerLine(marker))
                                       .arg(function));
    QVERIFY2(failing.contains(frame), qPrintable(failing + "\nexpected line " + QString::number(markerLine(marker))));

    // The other threads are listed with their own stacks.
    const QString others = callStack.mid(failing.size());
    // The probe is expected to run exactly two threads named probe-waiter.
    QCOMPARE(others.count("\"probe-waiter\""), 2);
    // A thread that blocks every signal: read from outside like any other
    // (an exception's report), or, walking themselves (this probe takes a
    // fatal signal's threads so), it costs no wait and says why.
    if (signal)
        QVERIFY2(others.contains("\"probe-blocker\":\n  (no stack: the thread blocks the signal that collects stacks)"),
                 qPrintable(others));
    else
        QVERIFY2(others.contains(QRegularExpression("\"probe-blocker\":\n(  [^\n]*\n)*  [^\n]*waitInNamedFunction")),
                 qPrintable(others));
    // At least one waiting thread must show the frame at the "waiting" marker in
    // waitInNamedFunction.
    QVERIFY2(others.contains(QRegularExpression(QString("crash_probe\\.cpp +%1 [^\\n]*waitInNamedFunction")
                                                    .arg(markerLine("waiting")))),
             qPrintable(others));
    // When a worker fails, the main thread is listed among the others.
    if (threadName != "crash_probe")
        QVERIFY2(others.contains("main thread"), qPrintable(others));
    // A runaway recursion keeps both ends: the innermost frames, how many
    // were left out, and the thread's start.
    if (mode == "overflow") {
        // The gap note must come after at least one frame, and start_thread must follow it, so
        // that both the innermost frames and the thread's start are kept.
        const auto gap = failing.indexOf(QRegularExpression("\\(\\d+ frames left out\\)"));
        QVERIFY2(gap > 0, qPrintable(failing));
        QVERIFY2(failing.indexOf("start_thread", gap) > gap, qPrintable(failing.mid(gap)));
    }

    // A module line holds the name, the version and 40 hexadecimal digits.
    QVERIFY(section(report, "modules").contains(QRegularExpression("crash_probe +1\\.0\\.0\\.2 +[0-9a-f]{40}")));
    const QString processes = section(report, "processes");
    // The test process itself is in the list, as the probe's parent running under the same user.
    QVERIFY(processes.contains(QString::number(getpid())));

    // The failing instruction, marked, within LimitDisAsm (5) on each side.
    const QString disassembly = section(report, "disassembling");
    // Listing lines start with "> " for the failing instruction or two spaces otherwise, followed
    // by a 16-digit address and two spaces.
    const QStringList listing = disassembly.split('\n').filter(QRegularExpression("^[> ] 0x[0-9a-f]{16}  "));
    QCOMPARE(listing.filter(QRegularExpression("^> ")).size(), 1);
    // Five instructions on each side plus the marked one give at most 11 lines; at least one
    // neighbour must be shown.
    QVERIFY2(listing.size() >= 2 && listing.size() <= 11, qPrintable(disassembly));
    if (!signal)
        QVERIFY2(listing.filter(QRegularExpression("^> .*call")).size() == 1, qPrintable(disassembly));

    if (signal) {
        const QString registers = section(report, "cpu registers");
#if defined(__x86_64__)
        QVERIFY2(registers.contains(QRegularExpression("rip +=  ?0x[0-9a-f]{16}")), qPrintable(registers));
#endif
        const QString dump = section(report, "stack dump");
        // MultilineOption lets ^ anchor each line, so the count is the number of dump lines
        // holding an address and two 64-bit words, of which there must be at least 16.
        QVERIFY2(dump.count(QRegularExpression("^0x[0-9a-f]{16}: [0-9a-f]{16} [0-9a-f]{16}",
                                               QRegularExpression::MultilineOption))
                     >= 16,
                 qPrintable(dump));
    }
}

void TestCrashReport::relativeColumnsFollowTheOptions_data()
{
    // An empty variant runs the probe with just "throw", while "plain" is passed to it as a second
    // argument.
    QTest::addColumn<QString>("variant");
    QTest::addColumn<bool>("relative");
    QTest::newRow("relative addresses and lines") << "" << true;
    QTest::newRow("absolute only") << "plain" << false;
}

void TestCrashReport::relativeColumnsFollowTheOptions()
{
    QFETCH(QString, variant);
    QFETCH(bool, relative);
    const ProbeRun run = runProbe(variant.isEmpty() ? QStringList{"throw"} : QStringList{"throw", variant});
    const QString failing = failingThreadStack(section(run.output, "call stack"));
    const QString frameLine = failing.split('\n').filter("throwFromNamedFunction").value(0);
    QVERIFY2(!frameLine.isEmpty(), qPrintable(failing));
    // The relative address is a +0x offset printed after the 16-digit absolute address.
    QCOMPARE(frameLine.contains(QRegularExpression("0x[0-9a-f]{16} \\+0x[0-9a-f]+ ")), relative);
    // The relative line column, a +N after the source line, follows the same option.
    QCOMPARE(frameLine.contains(QRegularExpression(QString("crash_probe\\.cpp +%1 \\+\\d+ ").arg(markerLine("throw site")))),
             relative);
    // The absolute source line is expected with either setting.
    QVERIFY(frameLine.contains(QRegularExpression(QString("crash_probe\\.cpp +%1 ").arg(markerLine("throw site")))));
}

// Before main there is no report folder yet: the handoff goes to the fresh
// process through an inherited anonymous file.
void TestCrashReport::fatalSignalInStaticInitialisation()
{
    QTemporaryDir dir;
    // Here "early" is the mode, followed by the folder and the restart arguments.
    const ProbeRun run = runProbe({"early", dir.path(), "input.avi", "2"});
    QVERIFY2(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGSEGV, qPrintable(run.output));
    // Unlike a failure inside main, the whole command line after the program comes back, mode and
    // folder included.
    QVERIFY2(run.output.startsWith("arguments: early " + dir.path() + " input.avi 2\n"), qPrintable(run.output));
    const std::string report = run.output.mid(run.output.indexOf("general:")).toStdString();
    QCOMPARE(QString::fromStdString(vantrel::crash::reportField(report, "exception class")), QString("SIGSEGV"));
    const QString failing = failingThreadStack(section(run.output, "call stack"));
    QVERIFY2(failing.contains(QRegularExpression(QString("crash_probe\\.cpp +%1 [^\\n]*crashInStaticInitialisation")
                                                     .arg(markerLine("static initialisation")))),
             qPrintable(failing));
    // Nothing may be left in the report folder, since the handoff went through the inherited
    // anonymous file instead.
    QVERIFY(QDir(dir.path()).isEmpty());
}

namespace {

// Starts `storage` as a command in a process group of its own, with no
// descriptor of ours: killing the group ends its children too, and nothing
// holds the test's output.
pid_t spawnInGroup(std::vector<QByteArray> storage)
{
    // storage is taken by value so the pointers in argv point into bytes this function owns until
    // the spawn.
    std::vector<char*> argv;
    for (auto& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opening /dev/null on all three standard descriptors keeps the child from holding the test's
    // terminal or pipes.
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of 0 makes the child's pid its group id, so kill(-pid) also reaches the
    // processes the child starts.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = 0;
    // posix_spawnp searches PATH, so a command named without a path, such as setpriv, is found; a
    // failed spawn is returned as 0.
    const int spawned = posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return spawned == 0 ? child : 0;
}

// Ends a spawned group when it goes out of scope, including when a failed QVERIFY returns early; a
// group of 0 or less is left alone.
struct EndGroup {
    pid_t group;
    ~EndGroup()
    {
        if (group <= 0)
            return;
        // SIGKILL goes to every member of the group, and waitpid then reaps the leader.
        kill(-group, SIGKILL);
        waitpid(group, nullptr, 0);
    }
};

} // namespace

// The user's own processes are listed, without their command lines; other
// users' processes are only counted.
void TestCrashReport::processesLeaveOutOtherCommandLines()
{
    // A sibling with a secret on its command line, as "sh -c CMD NAME ARG"
    // shows it; the report names it only by its name.
    const QByteArray secret = "--db-password=hunter2-" + QByteArray::number(getpid());
    // With sh -c, "sibling" becomes $0 and the secret becomes $1; the command never uses it, but
    // it stays visible on the command line.
    const pid_t sibling = spawnInGroup({"/bin/sh", "-c", "sleep 60", "sibling", secret});
    QVERIFY(sibling > 0);
    EndGroup endSibling{sibling};
    // Another user's process (when the test may take another identity).
    const pid_t stranger = getuid() == 0
        ? spawnInGroup({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sleep", "60"}) : 0;
    EndGroup endStranger{stranger};
    // Its command line is in place once /proc shows it.
    QTRY_VERIFY_WITH_TIMEOUT(readCmdline(sibling).contains(secret), 5000);
    if (stranger)
        QTRY_VERIFY_WITH_TIMEOUT(readCmdline(stranger).startsWith("sleep"), 5000);

    // The probe is the test's child, so the sibling shows up with the test's pid as its parent.
    const ProbeRun run = runProbe({"throw"});

    const QString processes = section(run.output, "processes");
    QVERIFY2(!run.output.contains(QString::fromLatin1(secret)), qPrintable(processes));
    QVERIFY2(!processes.contains("sleep 60"), qPrintable(processes));
    // The line must end with the process name sh, with no arguments after it, and give the test's
    // pid as parent.
    const QRegularExpression siblingLine(QString("^ *%1 +%2 .* sh$").arg(sibling).arg(getpid()),
                                         QRegularExpression::MultilineOption);
    QVERIFY2(processes.contains(siblingLine), qPrintable(processes));
    QVERIFY(processes.contains(QRegularExpression("^ +pid +parent +user +memory +threads +name\n")));
    // The count line accepts both "process" and "processes".
    const QRegularExpression counted("^(\\d+) process(es)? of other users, not listed$", QRegularExpression::MultilineOption);
    const QRegularExpressionMatch others = counted.match(processes);
    QVERIFY2(others.hasMatch(), qPrintable(processes));
    // No line may start with the stranger's pid, and it must be counted among other users'
    // processes.
    if (stranger) {
        QVERIFY2(!processes.contains(QRegularExpression(QString("^ *%1 ").arg(stranger), QRegularExpression::MultilineOption)),
                 qPrintable(processes));
        QVERIFY(others.captured(1).toInt() >= 1);
    }
    // The first lines say what the report holds.
    QVERIFY2(run.output.mid(run.output.indexOf("general:")).section('\n', 2, 2).startsWith("this report holds"),
             qPrintable(run.output.left(400)));
}

void TestCrashReport::throwsUseLibgccsUnwinder()
{
    // libunwind serving _Unwind_RaiseException would make every throw slow.
    const QString output = runProbe({"throw"}).output;
    // The very first line of the probe's output names the unwinder library in use.
    const QString line = output.split('\n').value(0);
    QVERIFY2(line.startsWith("unwinder: ") && line.contains("libgcc_s"), qPrintable(line));
}

void TestCrashReport::damagedHandoffFileIsRefused()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("signal-1.report");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The header and signal line look valid, but the frame address is not hexadecimal, so the
    // loader must refuse the whole file.
    file.write("VANTREL-SIGNAL-REPORT 1\nsignal 11\nframe 0xnothex\n");
    file.close();
    vantrel::crash::ErrorInfo info;
    QVERIFY(!vantrel::crash::loadSignalReport(path.toStdString(), info));
    // A file that does not exist is refused as well.
    QVERIFY(!vantrel::crash::loadSignalReport(dir.filePath("missing").toStdString(), info));
}

void TestCrashReport::classNamesFromTheThrownObject_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("message");
    // Each level, outermost first: "the line's start|marker of its throw|function".
    QTest::addColumn<QStringList>("nested");

    // The class is the thrown type's demangled name, which for a string literal is "char const*".
    QTest::newRow("int") << "int" << "int" << "42" << QStringList();
    QTest::newRow("string literal") << "text" << "char const*" << "plain text" << QStringList();
    QTest::newRow("derived from std::runtime_error")
        << "derived"
        << "(anonymous namespace)::ProbeDiskError (derived from (anonymous namespace)::ProbeRuntimeError, "
           "std::runtime_error, std::exception)"
        << "disk full" << QStringList();
    // A nested level is split at '|' into the start of its line, the marker of its throw, and the
    // function that threw it.
    QTest::newRow("nested") << "nested" << "EProbeError (derived from Exception)" << "conversion failed"
                            << QStringList{"std::runtime_error (derived from std::exception): cannot save, thrown at "
                                           "|middle|throwMiddle",
                                           "(anonymous namespace)::ProbeDiskError (derived from (anonymous "
                                           "namespace)::ProbeRuntimeError, std::runtime_error, std::exception): "
                                           "disk full, thrown at |innermost|throwInnermost"};
}

void TestCrashReport::classNamesFromTheThrownObject()
{
    QFETCH(QString, kind);
    QFETCH(QString, className);
    QFETCH(QString, message);
    QFETCH(QStringList, nested);

    const ProbeRun run = runProbe({"classname", kind});
    QVERIFY(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
    const std::string report = run.output.toStdString();
    QCOMPARE(QString::fromStdString(vantrel::crash::reportField(report, "exception class")), className);
    QCOMPARE(QString::fromStdString(vantrel::crash::reportField(report, "exception message")), message);
    // Only lines starting "nested exception" count, in the order the report prints them.
    const QStringList levels = section(run.output, "general").split('\n').filter(QRegularExpression("^nested exception +: "));
    QCOMPARE(levels.size(), nested.size());
    for (int i = 0; i < nested.size(); ++i) {
        const QStringList parts = nested[i].split('|');
        // The text start is escaped because it contains parentheses; the first level expects "...:
        // cannot save, thrown at ", then the probe's line of the "middle" marker, then
        // throwMiddle.
        const QRegularExpression line("^nested exception +: " + QRegularExpression::escape(parts[0])
                                      + ".*crash_probe\\.cpp +" + QString::number(markerLine(parts[1])) + " .*"
                                      + parts[2]);
        QVERIFY2(levels[i].contains(line), qPrintable(levels[i] + "\n" + line.pattern()));
    }
}

void TestCrashReport::handoffReadsBackWhatWasWritten_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("code");
    QTest::addColumn<quintptr>("fault");
    QTest::addColumn<int>("sender");      // si_pid of a sent signal
    QTest::addColumn<QString>("message"); // the start of the message
    QTest::addColumn<QString>("absent");  // what the message must not say

    QTest::newRow("unmapped address") << int(SIGSEGV) << int(SEGV_MAPERR) << quintptr(0x10) << 0
                                      << "Segmentation fault (address not mapped) at address 0x" << "";
    QTest::newRow("general protection") << int(SIGSEGV) << int(SI_KERNEL) << quintptr(0) << 0
                                        << "Segmentation fault (general protection fault" << "accessing address";
    QTest::newRow("kill from a process") << int(SIGSEGV) << int(SI_USER) << quintptr(4242) << 4242
                                         << "Segmentation fault (sent by process 4242) at address 0x"
                                         << "accessing address";
    QTest::newRow("tgkill") << int(SIGBUS) << int(SI_TKILL) << quintptr(77) << 77
                            << "Bus error (sent by process 77)" << "accessing address";
    QTest::newRow("sigqueue") << int(SIGILL) << int(SI_QUEUE) << quintptr(78) << 78
                              << "Illegal instruction (sent by process 78)" << "";
    QTest::newRow("divide") << int(SIGFPE) << int(FPE_INTDIV) << quintptr(0x1234) << 0
                            << "Arithmetic exception (integer divide by zero) at address 0x" << "";
}

// The handler's writer and the fresh process's reader agree, without a real
// signal: a context from getcontext stands in for the interrupted one.
void TestCrashReport::handoffReadsBackWhatWasWritten()
{
    QFETCH(int, signal);
    QFETCH(int, code);
    QFETCH(quintptr, fault);
    QFETCH(int, sender);
    QFETCH(QString, message);
    QFETCH(QString, absent);

    QTemporaryDir dir;
    // encodeName gives the path in the filesystem's own encoding, as the POSIX open call needs it.
    const QByteArray path = QFile::encodeName(dir.filePath("signal-1.report"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(fd >= 0);
    siginfo_t info{};
    info.si_signo = signal;
    info.si_code = code;
    // A si_code of 0 or below marks a signal sent by a process (SI_USER, SI_TKILL, SI_QUEUE),
    // which carries the sender's pid and uid; positive codes such as SI_KERNEL or SEGV_MAPERR
    // carry a fault address instead.
    if (code <= 0) {
        info.si_pid = sender;
        info.si_uid = getuid();
    } else {
        info.si_addr = reinterpret_cast<void*>(fault);
    }
    ucontext_t context{};
    // getcontext records this thread's registers, giving the writer a real instruction pointer and
    // stack pointer to work from.
    QCOMPARE(getcontext(&context), 0);
    // The last argument is written into the report and comes back as processStart.
    vantrel::crash::writeSignalReport(fd, signal, &info, &context, 1700000000);
    ::close(fd);

    vantrel::crash::ErrorInfo read;
    QVERIFY(vantrel::crash::loadSignalReport(path.toStdString(), read));
    QCOMPARE(read.signal, signal);
    QCOMPARE(read.signalCode, code);
    // The writer records the calling process and thread, and QtTest runs test functions on the
    // main thread.
    QCOMPARE(read.pid, getpid());
    QCOMPARE(read.threadId, pid_t(gettid()));
    QVERIFY(read.mainThread);
    QCOMPARE(read.processStart, std::time_t(1700000000));
    QCOMPARE(read.sentByProcess, code <= 0);
    if (code <= 0)
        QCOMPARE(read.senderPid, pid_t(sender));
    else
        QCOMPARE(read.faultAddress, std::uintptr_t(fault));
    // Only the start of the message is compared, and absent lists text the message must not
    // contain, such as "accessing address" for sent signals.
    QVERIFY2(QString::fromStdString(read.message).startsWith(message), read.message.c_str());
    if (!absent.isEmpty())
        QVERIFY2(!QString::fromStdString(read.message).contains(absent), read.message.c_str());
    QVERIFY(!read.stack.empty());
    QVERIFY(read.address != 0);
#if defined(__x86_64__)
    // On x86_64 at least 17 registers are expected to come back.
    QVERIFY(read.registers.size() >= 17);
#endif
    QVERIFY(!read.stackBytes.empty());
    QVERIFY(!read.codeBytes.empty());
    // The module list must include this test executable, which is found by its file name.
    const auto exe = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
    QVERIFY(std::any_of(read.modules.begin(), read.modules.end(),
                        [&](const auto& m) { return m.path.find(exe) != std::string::npos; }));
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, which applicationFilePath needs; the moc include
// supplies the Q_OBJECT code.
QTEST_GUILESS_MAIN(TestCrashReport)
#include "tst_crash_report.moc"
