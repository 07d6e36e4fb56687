// The error paths end to end: crash_host raises an error from a known
// function, the box driver plays the user, and the test reads the boxes'
// log, the exit code and the bug report file.
#include "child_process.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QScopeGuard>
#include <QSet>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {

// As the box shows them, each with its access key marked.
const QStringList fullButtons {"&send bug report", "&continue application", "&restart application", "close &application"};
const QStringList exceptionTabs {"general", "call stack", "modules", "processes", "hardware", "disassembling"};

QStringList strings(const QJsonValue& v)
{
    QStringList out;
    for (const QJsonValue& x : v.toArray())
        out << x.toString();
    return out;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The recording stand-ins for xdg-email, xdg-mime and the mailto handler,
// in `bin` on the child's PATH; they write what they were given to `rec`.
void installStandIns(CrashChild& child, int mailClientExit, bool mailtoHandler)
{
    const QString bin = child.dir() + "/bin", rec = child.dir() + "/rec", apps = child.dir() + "/share/applications";
    QDir().mkpath(bin);
    QDir().mkpath(rec);
    QDir().mkpath(apps);
    writeScript(bin + "/xdg-email", QStringLiteral(
        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1/xdg-email.args'\n"
        "prev=; for a in \"$@\"; do [ \"$prev\" = --attach ] && cp \"$a\" '%1/'; prev=$a; done\n"
        // The mail program goes on a moment after it has taken the mail: the
        // host is left and quits while its send is still running.
        "[ %2 -eq 0 ] && touch '%1/done' && sleep 1\n"
        "exit %2\n").arg(rec).arg(mailClientExit));
    writeScript(bin + "/xdg-mime", mailtoHandler ? QStringLiteral("echo recorder.desktop\n") : QStringLiteral("exit 1\n"));
    writeScript(bin + "/mailto-recorder", QStringLiteral("printf '%s' \"$1\" > '%1/mailto.url'; touch '%1/done'\n").arg(rec));
    QFile desktop(apps + "/recorder.desktop");
    desktop.open(QIODevice::WriteOnly);
    desktop.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=mailto-recorder %u\n");
    desktop.close();
    child.env.insert("PATH", bin + ":" + child.env.value("PATH"));
    child.env.insert("XDG_DATA_HOME", child.dir() + "/share");
}

// The last error box the log names.
QJsonObject lastBox(const CrashChild& child)
{
    QJsonObject box;
    for (const QJsonObject& o : child.readLog())
        if (o["box"].toString() == "crashErrorBox")
            box = o;
    return box;
}

bool containsAll(const QByteArray& text, const QStringList& parts)
{
    for (const QString& p : parts)
        if (!text.contains(p.toUtf8()))
            return false;
    return true;
}

const QStringList fatalButtons {"&send bug report", "&restart application", "close &application"};

} // namespace

class TestCrashFlow : public QObject {
    Q_OBJECT
private slots:
    void leaveTheBox_data();
    void leaveTheBox();
    void corruptExecutable();
    void abortIsSilent();
    void firstFilterShowsSimpleBox();
    void fatalErrors_data();
    void fatalErrors();
    void roads_data();
    void roads();
    void missingPartIsSaidOnce();
    void stalledReportProgram();
    void sleepingThreads_data();
    void sleepingThreads();
    void pauseHoldsTheWindow();
    void outOfMemory();
    void send_data();
    void send();
    void sendWithScreenshot();
    void fatalSignalScreenshot();
};

void TestCrashFlow::leaveTheBox_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("escape continues") << "escape" << 0;
    QTest::newRow("title bar close continues") << "close-button" << 0;
    QTest::newRow("continue") << "continue" << 0;
    QTest::newRow("close") << "close" << 1;
    QTest::newRow("restart") << "restart" << 2;
}

// Convert with an empty input path: the full box, the report in tabs, and
// each way out of it.
void TestCrashFlow::leaveTheBox()
{
    QFETCH(QString, action);
    QFETCH(int, exitCode);
    CrashChild child;
    const QStringList args {"missing-file", "second arg"};
    const ChildRun r = child.run(args, {"click:Button3,wait-report,crashErrorBox:" + action + ",quit", "quit"});
    QVERIFY2(r.exitCode == exitCode && !r.crashed, r.describe().constData());

    const auto boxes = r.where("box", "crashErrorBox");
    QCOMPARE(boxes.size(), 1);
    const QJsonObject box = boxes.first();
    QCOMPARE(box["title"].toString(), QStringLiteral("crash_host"));
    QCOMPARE(box["text"].toString(), QStringLiteral("An error occurred in the application."));
    QCOMPARE(strings(box["buttons"]), fullButtons);
    QCOMPARE(box["default"].toString(), QStringLiteral("&send bug report"));
    QCOMPARE(box["focus"].toString(), QStringLiteral("&send bug report"));
    QCOMPARE(strings(box["tabs"]), exceptionTabs);
    QVERIFY(box["topmost"].toBool());
    QVERIFY(box["resizable"].toBool());

    const QByteArray report = readAll(child.bugReport());
    QVERIFY2(report.endsWith("\r\n\r\n"), report.right(40).constData());
    for (const QString& section : exceptionTabs)
        QVERIFY2(report.contains(section.toUtf8()), qPrintable(section));
    QVERIFY(report.contains("File  does not exist."));
    QVERIFY(report.contains("Button3Click"));

    if (exitCode == 0) {
        // The program went on: the handler was abandoned, the loop ran.
        QVERIFY(r.indexOf("host", "handled") > r.indexOf("box", "crashErrorBox"));
        QVERIFY(r.indexOf("host", "exit") >= 0);
    } else {
        QCOMPARE(r.indexOf("host", "handled"), -1);
        QCOMPARE(r.indexOf("host", "exit"), -1);
    }
    if (action == "restart") {
        // The new instance: same arguments, started after the old one ended.
        QTRY_COMPARE_WITH_TIMEOUT([&] {
            int started = 0;
            for (const QJsonObject& o : child.readLog())
                started += o["host"].toString() == "started" && strings(o["args"]) == args;
            return started;
        }(), 2, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(child.readLog().last()["host"].toString() == "exit", 30000);
    }
}

void TestCrashFlow::corruptExecutable()
{
    CrashChild child;
    {
        QFile f(child.exe());
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x40);
        f.seek(0);
        f.write(bytes);
    }
    const ChildRun r = child.run({"missing-file"}, {"crashBitFaultBox:ok"});
    QVERIFY2(r.exitCode == 0 && !r.crashed, r.describe().constData());
    const auto boxes = r.where("box", "crashBitFaultBox");
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first()["text"].toString(), QStringLiteral("The file \"crash_host\" seems to be corrupt!"));
    QCOMPARE(boxes.first()["icon"].toInt(), 3);  // QMessageBox::Critical
    QCOMPARE(r.indexOf("host", "started"), -1);

    // The intact copy starts.
    CrashChild intact;
    QCOMPARE(intact.run({}, {"quit"}).indexOf("host", "started") >= 0, true);
}

void TestCrashFlow::abortIsSilent()
{
    CrashChild child;
    const ChildRun r = child.run({"eabort"}, {"click:Button3,wait-log:handled,quit"});
    QVERIFY2(r.exitCode == 0 && !r.crashed, r.describe().constData());
    for (const QJsonObject& o : r.log)
        QVERIFY2(!o.contains("box"), qPrintable(o["box"].toString()));
    QVERIFY(!QFile::exists(child.bugReport()));
}

void TestCrashFlow::firstFilterShowsSimpleBox()
{
    CrashChild child;
    const ChildRun r = child.run({"dbedit"}, {"click:Button3,crashSimpleBox:ok,wait-log:handled,quit"});
    QVERIFY2(r.exitCode == 0 && !r.crashed, r.describe().constData());
    const auto boxes = r.where("box", "crashSimpleBox");
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first()["title"].toString(), QStringLiteral("crash_host"));
    QCOMPARE(boxes.first()["text"].toString(), QStringLiteral("Invalid input value.\nUse the format of the field."));
    QCOMPARE(strings(boxes.first()["buttons"]), QStringList {"&OK"});
    QVERIFY(boxes.first()["topmost"].toBool());
    QVERIFY(r.where("box", "crashErrorBox").isEmpty());
    QVERIFY(!QFile::exists(child.bugReport()));
}

void TestCrashFlow::fatalErrors_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("function");
    QTest::newRow("null dereference") << "segv" << "crashNullPointer";
    QTest::newRow("abort") << "abort" << "crashAbort";
    QTest::newRow("exception at the top of a thread") << "thread-exception" << "";
}

// A fatal error cannot be continued: the box comes without "continue
// application", and leaving it by Escape closes.
void TestCrashFlow::fatalErrors()
{
    QFETCH(QString, scenario);
    QFETCH(QString, function);
    CrashChild child;
    // A signal's box shows in a fresh process (the driver's second script);
    // an exception at the top of a thread shows it in the same one.
    child.run({scenario}, {"click:Button3,wait-report,crashErrorBox:escape", "wait-report,crashErrorBox:escape"}, 60000);
    // The raw report comes first, the named one when it is complete.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(child.bugReport()).contains("disassembling")
                                 || readAll(child.bugReport()).contains("escaped a thread"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(readAll(child.bugReport()).endsWith("\r\n\r\n"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!lastBox(child).isEmpty(), 30000);
    const QJsonObject box = lastBox(child);
    QCOMPARE(strings(box["buttons"]), fatalButtons);
    const QByteArray report = readAll(child.bugReport());
    if (!function.isEmpty()) {
        QCOMPARE(strings(box["tabs"]), (QStringList {"general", "call stack", "modules", "processes", "hardware",
                                                     "cpu registers", "stack dump", "disassembling"}));
        for (const char* section : {"cpu registers", "stack dump", "disassembling"})
            QVERIFY2(report.contains(section), section);
        QVERIFY2(report.contains(function.toUtf8()), report.left(3000).constData());
    } else {
        QVERIFY(report.contains("escaped a thread"));
    }
}

// While the box is open the window neither ticks nor takes the event a
// worker posts to it; that event arrives after the box is left.
void TestCrashFlow::pauseHoldsTheWindow()
{
    CrashChild child;
    const ChildRun r = child.run({"pause"}, {"click:Button3,wait-log:graph-event-posted,crashErrorBox:escape,wait-log:\"graph-event\",quit"});
    QVERIFY2(r.exitCode == 0 && !r.crashed, r.describe().constData());
    const int shown = r.indexOf("box", "crashErrorBox");
    const int posted = r.indexOf("host", "graph-event-posted");
    int left = -1;
    for (int i = 0; i < r.log.size(); ++i)
        if (r.log[i]["step"].toString() == "crashErrorBox:escape")
            left = i;
    const int delivered = r.indexOf("host", "graph-event");
    QVERIFY(shown >= 0 && posted > shown && left > posted);
    QVERIFY2(delivered > left, "the held event arrived while the box was open, or never");
    for (int i = shown; i < left; ++i)
        QVERIFY2(r.log[i]["host"].toString() != "tick", "a timer of the window ticked during the pause");
}

// std::bad_alloc in a handler of a process that has exhausted its address
// space: the report is made from the reserve, complete, and the program
// goes on after "continue application".
void TestCrashFlow::outOfMemory()
{
    CrashChild child;
    const ChildRun r = child.run({"oom"}, {"click:Button3,wait-report,crashErrorBox:continue,wait-log:handled,quit"});
    QVERIFY2(r.exitCode == 0 && !r.crashed, r.describe().constData());
    QVERIFY(!r.crashed);
    QCOMPARE(r.where("box", "crashErrorBox").size(), 1);
    QVERIFY(r.indexOf("host", "exit") > r.indexOf("host", "handled"));
    const QByteArray report = readAll(child.bugReport());
    QVERIFY2(containsAll(report, {"std::bad_alloc", "exhaustMemory", "processes", "disassembling"}),
             report.left(3000).constData());
    QVERIFY(report.endsWith("\r\n\r\n"));
    QVERIFY2(!report.contains("could not be made"), report.constData());   // every section, from the reserve
}

void TestCrashFlow::send_data()
{
    QTest::addColumn<int>("mailClientExit");
    QTest::addColumn<bool>("mailtoHandler");
    QTest::newRow("mail client") << 0 << true;
    QTest::newRow("mail client fails, mailto handler") << 4 << true;
    QTest::newRow("neither") << 3 << false;
}

// "send bug report" through the Send Assistant, then each way of sending,
// the fallback order, the failure box and the rules for the report file.
void TestCrashFlow::send()
{
    QFETCH(int, mailClientExit);
    QFETCH(bool, mailtoHandler);
    CrashChild child;
    installStandIns(child, mailClientExit, mailtoHandler);
    QDir().mkpath(child.dir() + "/tmp");
    child.env.insert("TMPDIR", child.dir() + "/tmp");
    child.env.remove("XDG_RUNTIME_DIR");
    const QString rec = child.dir() + "/rec";
    QFile old(child.bugReport());
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an older report\r\n\r\n");
    old.close();

    const bool fails = mailClientExit != 0 && !mailtoHandler;
    const QString assistant = "crashErrorBox:send,ContactForm:set:EmailEdit=user@example.org,ContactForm:ContinueBtn,"
                              "DetailsForm:set:DetailsMemo=pressed Convert,DetailsForm:ContinueBtn,ScrShotForm:ContinueBtn,";
    const QString after = fails ? "crashSendFailBox:ok," : "wait-file:" + rec + "/done,";
    const ChildRun r = child.run({"missing-file"}, {"click:Button3,wait-report," + assistant + after + "crashErrorBox:escape,quit"});
    QVERIFY2(r.exitCode == 0 && !r.crashed, r.describe().constData());
    QVERIFY(!r.where("box", "crashSendProgressBox").isEmpty());

    const QStringList clientArgs = QString::fromUtf8(readAll(rec + "/xdg-email.args")).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(clientArgs.value(clientArgs.indexOf("--subject") + 1), QStringLiteral("bug report"));
    QCOMPARE(clientArgs.value(clientArgs.indexOf("--body") + 1), QStringLiteral("please find the bug report attached"));
    QCOMPARE(clientArgs.last(), QStringLiteral(BUG_ADDRESS));
    QStringList attached, attachedPaths;
    for (int i = 0; i < clientArgs.size(); ++i)
        if (clientArgs[i] == "--attach") {
            attached << QFileInfo(clientArgs.value(i + 1)).fileName();
            attachedPaths << clientArgs.value(i + 1);
        }
    QCOMPARE(attached, (QStringList {"bugreport.txt", "screenshot.png"}));
    QCOMPARE(QImage(rec + "/screenshot.png").format(), QImage::Format_Indexed8);
    const QByteArray attachment = readAll(rec + "/bugreport.txt");
    QVERIFY(attachment.contains("File  does not exist."));
    QVERIFY(!attachment.contains("an older report"));
    QVERIFY(attachment.contains("user@example.org"));
    QVERIFY(attachment.contains("pressed Convert"));

    const QByteArray url = readAll(rec + "/mailto.url");
    // Whatever the way, the report is saved with the assistant's entries:
    // a mail program that started says nothing of a mail sent.
    const QByteArray saved = readAll(child.bugReport());
    QVERIFY(saved.contains("File  does not exist."));
    QVERIFY(saved.contains("user@example.org"));
    if (mailClientExit == 0) {
        QVERIFY(url.isEmpty());
        // The mail program may read the attachments late: they outlive the
        // process, and the next start removes them.
        for (const QString& a : attachedPaths)
            QVERIFY2(QFile::exists(a), qPrintable(a));
        QCOMPARE(child.run({}, {"", "quit"}, 30000).exitCode, 0);   // the driver's second instance
        for (const QString& a : attachedPaths)
            QVERIFY2(!QFile::exists(a), qPrintable(a));
    } else if (mailtoHandler) {
        QVERIFY2(url.startsWith("mailto:" BUG_ADDRESS "?subject=bug%20report&body="), url.left(80).constData());
        QVERIFY(QUrl::fromPercentEncoding(url).contains("File  does not exist."));
    } else {
        const auto failBoxes = r.where("box", "crashSendFailBox");
        QCOMPARE(failBoxes.size(), 1);
        QCOMPARE(failBoxes.first()["text"].toString(), QStringLiteral("Sorry, sending the bug report didn't work."));
        QCOMPARE(failBoxes.first()["icon"].toInt(), 3);
    }
}

void TestCrashFlow::roads_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QStringList>("scripts");
    QTest::addColumn<QStringList>("reportHolds");
    QTest::addColumn<QStringList>("boxButtons");   // of the last box; empty: no box looked at
    QTest::addColumn<QString>("setup");

    const QStringList freshBox {"click:Button3", "wait-report,crashErrorBox:escape"};
    const QStringList segvNamed {"SIGSEGV", "crashNullPointer"};
    QTest::newRow("worker exception while the GUI thread joins it")
        << "join-worker" << freshBox << QStringList {"std::runtime_error", "worker failed while joined", "workerFails"}
        << fatalButtons << "";
    QTest::newRow("worker exception while the GUI thread waits for its QThread")
        << "qthread-wait" << freshBox << QStringList {"std::runtime_error", "worker failed while joined", "workerFails"}
        << fatalButtons << "";
    QTest::newRow("crash right after an exception")
        << "segv-after-exception" << freshBox << segvNamed << fatalButtons << "";
    QTest::newRow("second error while a box is open")
        << "second-error" << QStringList {"click:Button3,boxes:crashErrorBox:2,crashErrorBox:escape"}
        << QStringList {"second error on a worker", "earlier error", "File  does not exist."} << fatalButtons << "";
    QTest::newRow("crash in the report process")
        << "segv" << QStringList {"click:Button3", "crash"} << QStringList {"SIGSEGV", "modules", "crash_host"}
        << QStringList() << "";
    QTest::newRow("out of file descriptors") << "emfile-segv" << freshBox << segvNamed << fatalButtons << "";
    QTest::newRow("executable replaced") << "replace-self-segv" << freshBox << segvNamed << fatalButtons << "";
    QTest::newRow("executable deleted") << "delete-self-segv" << freshBox << segvNamed << fatalButtons << "";
    QTest::newRow("temporary folder name taken") << "segv" << freshBox << segvNamed << fatalButtons << "squat";
    QTest::newRow("private folder under XDG_RUNTIME_DIR") << "segv" << freshBox << segvNamed << fatalButtons << "runtime";
    QTest::newRow("crash before the reporter is installed")
        // The failing process ends before it has a window: the fresh one is
        // the first to be driven.
        << "early-segv" << QStringList {"wait-report,crashErrorBox:escape"} << segvNamed << fatalButtons << "";
    QTest::newRow("program without a window") << "headless-segv" << QStringList() << segvNamed << QStringList() << "";
    QTest::newRow("crash in a static constructor")
        << "static-segv" << QStringList {"wait-report,crashErrorBox:escape"}
        // Reached from the C library's call of the constructors (the call
        // from the constructor itself is a jump).
        << QStringList {"SIGSEGV", "crashNullPointer", "call_init"} << fatalButtons << "static";
    QTest::newRow("report process without a display")
        << "early-segv" << QStringList() << segvNamed << QStringList() << "nodisplay";
    QTest::newRow("destructor throws while an exception unwinds")
        << "unwind-throw" << QStringList {"click:Button3,wait-report,crashErrorBox:escape"}
        << QStringList {"second, from a destructor", "first, unwinding"} << fatalButtons << "";
    // Programs without a window: what ended them is in the report.
    QTest::newRow("toolkit's fatal message") << "headless-qfatal" << QStringList()
        << QStringList {"SIGABRT", "the display went away: no screen"} << QStringList() << "";
    QTest::newRow("terminate called directly") << "headless-terminate" << QStringList()
        << QStringList {"SIGABRT", "std::terminate() called with no exception in hand"} << QStringList() << "";
    QTest::newRow("destructor throws while an exception unwinds, without a window")
        << "headless-unwind-throw" << QStringList()
        << QStringList {"SIGABRT", "second, from a destructor", "first, unwinding"} << QStringList() << "";
}

// Every road of an error ends in a saved report that names it (and a box
// where one can be had), within a limit: none hangs, none is lost.
void TestCrashFlow::roads()
{
    QFETCH(QString, scenario);
    QFETCH(QStringList, scripts);
    QFETCH(QStringList, reportHolds);
    QFETCH(QStringList, boxButtons);
    QFETCH(QString, setup);
    CrashChild child;
    const QString tmp = child.dir() + "/tmp", runtime = child.dir() + "/run";
    QDir().mkpath(tmp);
    child.env.insert("TMPDIR", tmp);
    child.env.remove("XDG_RUNTIME_DIR");
    if (setup == "squat") {
        // The name a fixed scheme would use, taken in advance by someone else.
        const QString taken = tmp + "/vantrel-crash-" + QString::number(::getuid());
        QDir().mkpath(taken);
        QFile::setPermissions(taken, QFileDevice::Permissions(0x7777));
        if (::getuid() == 0)
            QVERIFY(::chown(QFile::encodeName(taken).constData(), 65534, 65534) == 0);
    } else if (setup == "static") {
        child.env.insert("CRASH_HOST_STATIC_SEGV", "1");
    } else if (setup == "nodisplay") {
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            child.env.remove(v);
    } else if (setup == "runtime") {
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        child.env.insert("XDG_RUNTIME_DIR", runtime);
    }
    const ChildRun r = child.run({scenario}, scripts, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(containsAll(readAll(child.bugReport()), reportHolds), 30000);
    if (!boxButtons.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(!lastBox(child).isEmpty(), 30000);
        QCOMPARE(strings(lastBox(child)["buttons"]), boxButtons);
    }
    if (setup == "runtime")
        QVERIFY2(r.errors.contains(QFile::encodeName(runtime + "/vantrel-crash-")), r.errors.constData());
    if (scenario.startsWith("headless-") || setup == "nodisplay") {
        // Where it says the report is, the report is; and the process that
        // failed is in its own processes section, though it has ended.
        const QRegularExpression said("crash report saved in ([^\n]*)\n");
        const auto errors = [&] { return QString::fromLocal8Bit(readAll(child.dir() + "/stderr.txt")); };
        QTRY_VERIFY_WITH_TIMEOUT(said.match(errors()).hasMatch(), 30000);
        const QByteArray kept = readAll(said.match(errors()).captured(1));
        QVERIFY2(containsAll(kept, reportHolds), kept.left(2000).constData());
        QVERIFY2(QString::fromUtf8(kept).contains(QRegularExpression(QString("\n *%1 .*crash_host").arg(r.pid))),
                 kept.constData());
    }
    // Named in full once complete: the raw report is only the fallback.
    if (scenario != "segv" || setup != "")
        QTRY_VERIFY_WITH_TIMEOUT(!readAll(child.bugReport()).contains("could not be named yet"), 30000);
}

void TestCrashFlow::sleepingThreads_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("refusePtrace");
    QTest::addColumn<QStringList>("undisturbed");   // calls that must not return early

    // Read from outside. epoll_wait is never restarted after any stop of
    // its thread (a debugger's too): it returns EINTR either way.
    const QStringList restartedAfterStop {"poll", "nanosleep", "read", "pthread_cond_wait"};
    // Refused, the threads walk themselves on a signal that restarts what
    // the kernel restarts after a handler: the stacks are all there all the same.
    const QStringList restartedAfterHandler {"read", "pthread_cond_wait"};
    QTest::newRow("fatal signal") << "sleepers-segv" << false << restartedAfterStop;
    QTest::newRow("fatal signal, ptrace refused") << "sleepers-segv" << true << restartedAfterHandler;
    QTest::newRow("exception") << "sleepers-exception" << false << restartedAfterStop;
    QTest::newRow("exception, ptrace refused") << "sleepers-exception" << true << restartedAfterHandler;
}

// Workers asleep in a poll, a sleep, a read on a pipe, a condition wait and
// an epoll wait while another thread's error is reported: each worker's
// stack is in the report, and their calls go on as if nothing happened.
void TestCrashFlow::sleepingThreads()
{
    QFETCH(QString, scenario);
    QFETCH(bool, refusePtrace);
    QFETCH(QStringList, undisturbed);
    CrashChild child;
    if (refusePtrace)
        child.env.insert("CRASH_HOST_REFUSE_PTRACE", "1");
    const bool fatal = scenario.endsWith("segv");
    const QStringList scripts = fatal ? QStringList {"click:Button3", "wait-report,crashErrorBox:escape"}
                                      : QStringList {"click:Button3,wait-report,crashErrorBox:escape,wait-log:sleepers-done,quit"};
    const ChildRun r = child.run({scenario}, scripts, 60000);
    const QStringList functions {"sleepInPoll", "sleepInNanosleep", "sleepInRead", "sleepInCondWait", "sleepInEpoll"};
    QTRY_VERIFY_WITH_TIMEOUT(containsAll(readAll(child.bugReport()), functions) && readAll(child.bugReport()).endsWith("\r\n\r\n"), 30000);
    QVERIFY2(!readAll(child.bugReport()).contains("(no stack"), readAll(child.bugReport()).constData());
    if (!fatal)
        QVERIFY2(r.exitCode == 0 && r.indexOf("host", "sleepers-done") >= 0, r.describe().constData());
    for (const QJsonObject& o : r.log) {
        const QString call = o["sleeper"].toString();
        if (undisturbed.contains(call))
            QVERIFY2(o["result"].toString() != "EINTR" && o["result"].toString() != "early",
                     qPrintable(call + ": " + o["result"].toString()));
    }
}

// A part of reporting that cannot be set up is said on stderr, once; the
// program runs on.
void TestCrashFlow::missingPartIsSaidOnce()
{
    CrashChild child;
    child.env.insert("TMPDIR", "/proc");   // no folder can be made there, not even by root
    child.env.remove("XDG_RUNTIME_DIR");
    const ChildRun r = child.run({}, {"quit"});
    QVERIFY2(r.exitCode == 0 && !r.crashed, r.describe().constData());
    QCOMPARE(r.errors.count("crash reporting: no private folder"), 1);
}

// A report program that never lets the failing process go: it waits a
// bounded time, then ends as the signal would have ended it, and the
// handoff it wrote stays where stderr says, for the report program to read
// should it ever go on.
void TestCrashFlow::stalledReportProgram()
{
    CrashChild child;
    const QString reporter = child.dir() + "/" + QFileInfo(QStringLiteral(CRASH_REPORT_PROGRAM)).fileName();
    QVERIFY(QFile::remove(reporter) && QFile::copy(QStringLiteral(STALLED_REPORT_PROGRAM), reporter));
    const QString pidFile = child.dir() + "/stalled.pid";
    child.env.insert("VANTREL_TEST_STALL_PIDFILE", pidFile);
    QDir().mkpath(child.dir() + "/tmp");
    child.env.insert("TMPDIR", child.dir() + "/tmp");
    child.env.remove("XDG_RUNTIME_DIR");
    const auto endStandIn = qScopeGuard([&] {
        const pid_t stalled = pid_t(readAll(pidFile).trimmed().toLong());
        if (stalled > 1)
            ::kill(stalled, SIGKILL);
    });
    const ChildRun r = child.run({"headless-segv"}, {}, 60000);
    QVERIFY2(!r.timedOut && r.crashed && r.exitCode == SIGSEGV, r.describe().constData());
    QVERIFY2(QFile::exists(pidFile), "the stand-in was never started");
    const QRegularExpression said("report in ([^\n]*signal-[0-9]+\\.report)\n");
    const QRegularExpressionMatch m = said.match(QString::fromLocal8Bit(r.errors));
    QVERIFY2(m.hasMatch(), r.errors.constData());
    QVERIFY2(QFileInfo(m.captured(1)).size() > 0, qPrintable(m.captured(1)));
}

// Under a real X server the screenshot is taken and attached as a PNG of at
// most 256 colours with a palette.
void TestCrashFlow::sendWithScreenshot()
{
    if (qEnvironmentVariable("QT_QPA_PLATFORM") != "xcb")
        QSKIP("needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    CrashChild child;
    installStandIns(child, 0, false);
    const QString rec = child.dir() + "/rec";
    const ChildRun r = child.run({"missing-file"}, {"click:Button3,crashErrorBox:send,ContactForm:set:EmailEdit=user@example.org,"
                                                   "ContactForm:ContinueBtn,DetailsForm:SkipBtn,ScrShotForm:ContinueBtn,"
                                                   "wait-file:" + rec + "/done,crashErrorBox:escape,quit"});
    QVERIFY2(r.exitCode == 0 && !r.crashed, r.describe().constData());
    const QImage png(rec + "/screenshot.png");
    QVERIFY(!png.isNull());
    // The file's own header says how it is stored: at most 8 bits a pixel,
    // with a palette (colour type 3) — or, when every colour the palette
    // took is a grey (a screen caught before the window was painted), as a
    // grey image (type 0), which Qt's writer prefers for a grey palette.
    const QByteArray header = readAll(rec + "/screenshot.png").left(26);
    QCOMPARE(header.mid(12, 4), QByteArray("IHDR"));
    QVERIFY(int(header.at(24)) <= 8);
    QVERIFY2(header.at(25) == 3 || header.at(25) == 0, qPrintable(QString::number(header.at(25))));
}

// Under a real X server the screenshot of a fatal signal shows the screen
// as it was: the failing process's window is still there when the report
// process takes the picture (a screen without it is the bare root window,
// two colours at most).
void TestCrashFlow::fatalSignalScreenshot()
{
    if (qEnvironmentVariable("QT_QPA_PLATFORM") != "xcb")
        QSKIP("needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    CrashChild child;
    installStandIns(child, 0, false);
    const QString rec = child.dir() + "/rec";
    child.run({"segv"}, {"click:Button3", "crashErrorBox:send,ContactForm:set:EmailEdit=user@example.org,"
                                          "ContactForm:ContinueBtn,DetailsForm:SkipBtn,ScrShotForm:ContinueBtn,"
                                          "wait-file:" + rec + "/done,crashErrorBox:escape"});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(rec + "/done"), 60000);
    const QImage png = QImage(rec + "/screenshot.png").convertToFormat(QImage::Format_RGB32);
    QVERIFY(!png.isNull());
    QSet<QRgb> colours;
    for (int y = 0; y < png.height(); ++y)
        for (int x = 0; x < png.width(); ++x)
            colours.insert(png.pixel(x, y));
    QVERIFY2(colours.size() > 2, qPrintable(QString::number(colours.size())));
}

QTEST_GUILESS_MAIN(TestCrashFlow)
#include "tst_crash_flow.moc"
