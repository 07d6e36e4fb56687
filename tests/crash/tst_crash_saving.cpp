// Where reports go: every report kept under a name of its own, bounded, the
// latest in "bugreport.txt"; several processes failing at once; starts that
// clean up beside a crash; folders that cannot be written; the private
// folder of a normal run. Each crash is crash_host failing without a window
// (a fatal signal whose report process writes the report and says where).
#include "child_process.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

// Must agree with kKeptReports (crash/saving.h).
constexpr int kKept = 10;

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A windowless crash of the host, its stderr (also the report process's) in
// a file of its own. `prefix` runs it under another command (setpriv).
struct Crash {
    QProcess process;
    QString errors;
    qint64 pid = 0;
};

void start(Crash& c, const CrashChild& child, const QString& errors, const QStringList& prefix = {})
{
    c.errors = errors;
    c.process.setProcessEnvironment(child.env);
    c.process.setWorkingDirectory(child.dir());
    c.process.setStandardErrorFile(errors);
    c.process.setStandardOutputFile(QProcess::nullDevice());
    const QStringList command = prefix + QStringList {child.exe(), "headless-segv"};
    c.process.start(command.first(), command.mid(1));
    QVERIFY(c.process.waitForStarted());
    c.pid = c.process.processId();
}

// What the report process said: the path after "crash report saved in", or
// the whole line that says nothing could be saved. Waits for it.
QString outcome(const Crash& c)
{
    const QRegularExpression said("crash report saved in (.*)\n|(the crash report could not be saved[^\n]*)\n|"
                                  "(cannot be read)");
    QRegularExpressionMatch m;
    const bool ok = QTest::qWaitFor([&] {
        m = said.match(QString::fromLocal8Bit(readAll(c.errors)));
        return m.hasMatch();
    }, 60000);
    if (!ok)
        return QStringLiteral("(nothing said) ") + QString::fromLocal8Bit(readAll(c.errors));
    return m.captured(1).isEmpty() ? m.captured(0).trimmed() : m.captured(1);
}

// A report is this crash's: its own process id and the signal.
bool isReportOf(const QByteArray& report, qint64 pid)
{
    return report.contains("SIGSEGV")
        && QString::fromUtf8(report).contains(QRegularExpression(QString("process id *: %1\n").arg(pid)));
}

QStringList keptReports(const QString& folder)
{
    return QDir(folder).entryList({"bugreport-*.txt"}, QDir::Files, QDir::Name);
}

} // namespace

class TestCrashSaving : public QObject {
    Q_OBJECT
private slots:
    void simultaneousCrashesKeepBoth();
    void crashesInARowBesideStarts();
    void unwritableFolders_data();
    void unwritableFolders();
    void normalRunLeavesNoFolder_data();
    void normalRunLeavesNoFolder();
};

// Two processes failing at the same moment: each says where its report is,
// and that is its own report, whole.
void TestCrashSaving::simultaneousCrashesKeepBoth()
{
    CrashChild child;
    child.env.remove("XDG_RUNTIME_DIR");
    Crash a, b;
    start(a, child, child.dir() + "/a.err");
    start(b, child, child.dir() + "/b.err");
    const QString pathA = outcome(a), pathB = outcome(b);
    QVERIFY2(pathA != pathB, qPrintable(pathA));
    QVERIFY2(isReportOf(readAll(pathA), a.pid), qPrintable(pathA));
    QVERIFY2(isReportOf(readAll(pathB), b.pid), qPrintable(pathB));
    QVERIFY(pathA.startsWith(child.dir() + "/state/vantrel/reports/bugreport-"));
    // The latest is one of them, whole.
    const QByteArray latest = readAll(child.bugReport());
    QVERIFY(latest == readAll(pathA) || latest == readAll(pathB));
    a.process.waitForFinished();
    b.process.waitForFinished();
}

// Twenty crashes in a row while other starts of the program keep cleaning
// the temporary folder: every one is reported from its handoff, the newest
// reports are kept up to the bound, and "bugreport.txt" is the last one.
void TestCrashSaving::crashesInARowBesideStarts()
{
    CrashChild child;
    child.env.remove("XDG_RUNTIME_DIR");
    QDir().mkpath(child.dir() + "/tmp");
    child.env.insert("TMPDIR", child.dir() + "/tmp");

    std::atomic<bool> stop {false};
    std::atomic<int> starts {0};
    std::thread loop([&] {
        while (!stop) {
            QProcess p;
            p.setProcessEnvironment(child.env);
            p.setStandardErrorFile(QProcess::nullDevice());
            p.start(child.exe(), {"start-only"});
            p.waitForFinished();
            ++starts;
        }
    });
    struct StopLoop {
        std::atomic<bool>& stop;
        std::thread& loop;
        ~StopLoop() { stop = true; loop.join(); }
    } stopLoop {stop, loop};

    constexpr int kCrashes = 20;
    QStringList saved;
    qint64 lastPid = 0;
    for (int i = 0; i < kCrashes; ++i) {
        Crash c;
        start(c, child, child.dir() + QString("/crash%1.err").arg(i));
        const QString path = outcome(c);
        QVERIFY2(isReportOf(readAll(path), c.pid), qPrintable(QString("crash %1: %2").arg(i).arg(path)));
        saved << path;
        lastPid = c.pid;
        c.process.waitForFinished();
    }
    stop = true;
    QVERIFY(starts > 0);
    const QString folder = child.dir() + "/state/vantrel/reports";
    QTRY_COMPARE_WITH_TIMEOUT(keptReports(folder).size(), kKept, 10000);
    for (int i = 0; i < kCrashes; ++i)
        QCOMPARE(QFile::exists(saved[i]), i >= kCrashes - kKept);
    QVERIFY(isReportOf(readAll(child.bugReport()), lastPid));
}

void TestCrashSaving::unwritableFolders_data()
{
    QTest::addColumn<bool>("runtime");        // an XDG_RUNTIME_DIR of the user's
    QTest::addColumn<bool>("temporary");      // a writable TMPDIR
    QTest::addColumn<QString>("expected");    // where the report goes, under the test's folder; empty: nowhere
    QTest::newRow("runtime folder") << true << true << "run/vantrel";
    QTest::newRow("temporary folder") << false << true << "tmp/vantrel-65534";
    QTest::newRow("nowhere") << false << false << "";
}

// The executable's folder and the state folder cannot be written (another
// user's, as for an installed program under a locked-down account): the
// report goes to the next place in the fixed order, and the path said is
// the report; with no place at all, stderr says so plainly.
void TestCrashSaving::unwritableFolders()
{
    QFETCH(bool, runtime);
    QFETCH(bool, temporary);
    QFETCH(QString, expected);
    if (::getuid() != 0)
        QSKIP("takes another user's identity (nobody), which needs root");
    CrashChild child;
    const QString dir = child.dir();
    // Root's folders, which nobody may enter but not write.
    for (const QString& d : {dir, dir + "/state", dir + "/readonly-tmp"}) {
        QDir().mkpath(d);
        QFile::setPermissions(d, QFileDevice::Permissions(0x7755));
    }
    child.env.insert("XDG_STATE_HOME", dir + "/state");
    child.env.remove("HOME");
    child.env.remove("XDG_RUNTIME_DIR");
    child.env.insert("TMPDIR", dir + "/readonly-tmp");
    for (const QString& d : {QString("run"), QString("tmp")}) {
        QDir().mkpath(dir + "/" + d);
        QFile::setPermissions(dir + "/" + d, QFileDevice::Permissions(0x7700));
        QVERIFY(::chown(QFile::encodeName(dir + "/" + d).constData(), 65534, 65534) == 0);
    }
    if (runtime)
        child.env.insert("XDG_RUNTIME_DIR", dir + "/run");
    if (temporary)
        child.env.insert("TMPDIR", dir + "/tmp");

    Crash c;
    start(c, child, dir + "/errors.txt", {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    const QString said = outcome(c);
    c.process.waitForFinished();
    if (expected.isEmpty()) {
        QVERIFY2(said.startsWith("the crash report could not be saved: no folder could be written"), qPrintable(said));
        return;
    }
    QVERIFY2(said.startsWith(dir + "/" + expected + "/reports/bugreport-"), qPrintable(said));
    QVERIFY2(isReportOf(readAll(said), c.pid), qPrintable(said));
    QVERIFY(isReportOf(readAll(dir + "/" + expected + "/bugreport.txt"), c.pid));
    QVERIFY(!QFile::exists(child.bugReport()));
}

void TestCrashSaving::normalRunLeavesNoFolder_data()
{
    QTest::addColumn<QString>("tmpdir");      // relative: under the test's folder
    QTest::addColumn<bool>("runtime");
    QTest::newRow("temporary folder") << "tmp" << false;
    QTest::newRow("runtime folder") << "tmp" << true;
    QTest::newRow("TMPDIR that does not exist") << "/nonexistent" << false;
}

// A run that ends normally takes its private folder with it; a TMPDIR that
// does not exist puts nothing at the root.
void TestCrashSaving::normalRunLeavesNoFolder()
{
    QFETCH(QString, tmpdir);
    QFETCH(bool, runtime);
    CrashChild child;
    const QString tmp = tmpdir.startsWith('/') ? tmpdir : child.dir() + "/" + tmpdir;
    const QString run = child.dir() + "/run";
    QDir().mkpath(child.dir() + "/tmp");
    QDir().mkpath(run);
    QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    child.env.insert("TMPDIR", tmp);
    child.env.remove("XDG_RUNTIME_DIR");
    if (runtime)
        child.env.insert("XDG_RUNTIME_DIR", run);
    const QStringList before = QDir("/").entryList({"vantrel-crash-*"}, QDir::Dirs);
    // A start that installs the reporter and ends (no window: Qt would make
    // a runtime folder of its own at the root for a TMPDIR that does not exist).
    const ChildRun r = child.run({"start-only"}, {});
    QCOMPARE(r.exitCode, 0);
    for (const QString& parent : {child.dir() + "/tmp", run, QString("/tmp")})
        QVERIFY2(QDir(parent).entryList({QString("vantrel-crash-%1-%2-*").arg(::getuid()).arg(r.pid)}, QDir::Dirs).isEmpty(),
                 qPrintable(parent));
    QCOMPARE(QDir("/").entryList({"vantrel-crash-*"}, QDir::Dirs), before);
}

QTEST_GUILESS_MAIN(TestCrashSaving)
#include "tst_crash_saving.moc"
