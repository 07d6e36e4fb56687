// The start from the command line: the program run as a child process (the
// driver, which is vantrel with a hand on its boxes) for each pattern of
// arguments, checked by what the window shows, the boxes, the output and
// the exit code.
#include "ui/default_output_path.h"

#include "test_media.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Runs the driver as a child process for each row and compares its printed lines, exit code and
// output file, so the test itself needs no GUI.
class StartupTest : public QObject {
    Q_OBJECT
private:
    // Holds the clip, the text file and the default output of each run; all rows share it for the
    // whole test case.
    QTemporaryDir dir_;
    QString clip_;
    // A text file that is no video, so any conversion of it fails with error boxes.
    QString notMedia_;

    // Turns the placeholders in a row into real paths: @clip and @notes become the two files, @dir
    // the temporary folder. Tokens it does not know, such as @RENDER and @PLAY, are left as they
    // are and matched against the rewritten box lines.
    QString expand(QString s) const
    {
        s.replace("@clip", clip_);
        s.replace("@notes", notMedia_);
        s.replace("@dir/", dir_.path() + '/');
        s.replace("@dir", dir_.path());
        return s;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        // The name has a space in it, so paths with a space are passed and shown intact; an empty
        // result means the clip could not be made.
        clip_ = testmedia::makeClip(dir_.filePath("my clip.mp4"), 1);
        QVERIFY(!clip_.isEmpty());
        notMedia_ = dir_.filePath("notes.txt");
        QFile f(notMedia_);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a video\n");
    }

    // Each row gives the arguments, the answers to the error boxes, a file to convert by hand once
    // idle, the lines the driver prints in order, and the exit code.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("answers");   // to the error boxes
        QTest::addColumn<QString>("convertByHand");
        QTest::addColumn<QStringList>("seen");
        QTest::addColumn<int>("exitCode");
        const QString done = "box: vantrel_driver|done";
        // The window with the clip loaded: the output is the clip's path with .wmv, %1 is the
        // checked radio button counted from 1, and convert=0 means the convert button was disabled
        // when the window was first seen, so a run had started.
        const QString filled = "shown: edit1=@clip edit2=@dir/my clip.wmv profile=%1 convert=0";
        const QString empty = "shown: edit1= edit2= profile=1 convert=1";
        // With nothing to convert the window shows empty fields and the first profile, and the
        // driver closes it at once.
        QTest::newRow("none") << QStringList{} << "" << "" << QStringList{empty, "idle"} << 0;
        QTest::newRow("a file: stays open") << QStringList{"@clip"} << "" << ""
                                            << QStringList{filled.arg(1), done, "open after done"} << 0;
        QTest::newRow("a folder") << QStringList{"@dir"} << "" << "" << QStringList{empty, "idle"} << 0;
        QTest::newRow("a missing file") << QStringList{"@dir/missing.avi"} << "" << ""
                                        << QStringList{empty, "idle"} << 0;
        // The second argument is a profile index counted from 0, so 2 checks the third button;
        // with an index the window closes itself after done, while with the clip alone it stays
        // open.
        QTest::newRow("file and 2: 768, closes") << QStringList{"@clip", "2"} << "" << ""
                                                 << QStringList{filled.arg(3), done} << 0;
        // x3 is hexadecimal 3, the fourth button; -0 is 0, the first.
        QTest::newRow("file and x3") << QStringList{"@clip", "x3"} << "" << ""
                                     << QStringList{filled.arg(4), done} << 0;
        QTest::newRow("file and -0") << QStringList{"@clip", "-0"} << "" << ""
                                     << QStringList{filled.arg(1), done} << 0;
        // A trailing space makes the index invalid while a leading one does not, as in the number
        // rules of tst_text_rules; an invalid index falls back to the first button.
        QTest::newRow("file and '3 '") << QStringList{"@clip", "3 "} << "" << ""
                                       << QStringList{filled.arg(1), done} << 0;
        QTest::newRow("file and ' 1'") << QStringList{"@clip", " 1"} << "" << ""
                                       << QStringList{filled.arg(2), done} << 0;
        // Index 4 is past the four buttons, so the first stays checked.
        QTest::newRow("file and 4") << QStringList{"@clip", "4"} << "" << ""
                                    << QStringList{filled.arg(1), done} << 0;
        QTest::newRow("file and a word") << QStringList{"@clip", "two"} << "" << ""
                                         << QStringList{filled.arg(1), done} << 0;
        // An empty argument is passed over, so either order behaves as the clip alone.
        QTest::newRow("empty argument first") << QStringList{"", "@clip"} << "" << ""
                                              << QStringList{filled.arg(1), done, "open after done"} << 0;
        QTest::newRow("empty argument second") << QStringList{"@clip", ""} << "" << ""
                                               << QStringList{filled.arg(1), done, "open after done"} << 0;
        // With three arguments the index is not read and the first button stays, yet the window
        // still closes after done.
        QTest::newRow("three: index not read") << QStringList{"@clip", "2", "more"} << "" << ""
                                               << QStringList{filled.arg(1), done} << 0;
        // A missing file gives the empty window, which is then driven by hand with the clip; the
        // second argument still makes it close after that run.
        QTest::newRow("two, missing first: closes after a run by hand")
            << QStringList{"@dir/missing.avi", "2"} << "" << "@clip" << QStringList{empty, done} << 0;
        // With one argument a failed run returns to the window with its fields still filled, and
        // the exit code stays 0; each no answers one of the two boxes.
        QTest::newRow("one argument, run fails, then a run by hand: exit 0")
            << QStringList{"@notes"} << "no,no" << "@clip"
            << QStringList{"box: Error|@RENDER", "box: Error|@PLAY",
                           "shown: edit1=@notes edit2=@dir/notes.wmv profile=1 convert=1", done, "open after done"}
            << 0;
        // Profile 3 comes from index 2; convert=1 because the failed run has ended by the time the
        // window is seen.
        const QString failed = "shown: edit1=@notes edit2=@dir/notes.wmv profile=3 convert=1";
        // In a batch run a failure leaves the window idle and the process exits with 3.
        QTest::newRow("batch run fails: exit 3")
            << QStringList{"@notes", "2"} << "no,no" << ""
            << QStringList{"box: Error|@RENDER", "box: Error|@PLAY", failed, "idle"} << 3;
        // A yes to the first box brings no second box, and the end of commandLine expects an
        // unhandled exception on stderr.
        QTest::newRow("batch run fails, reported: exit 3")
            << QStringList{"@notes", "2"} << "yes" << "" << QStringList{"box: Error|@RENDER", failed, "idle"} << 3;
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, answers);
        QFETCH(QString, convertByHand);
        QFETCH(QStringList, seen);
        QFETCH(int, exitCode);
        for (QString& a : arguments)
            a = expand(a);
        // Removed first, so the probe below only passes on a file this run wrote.
        QFile::remove(ui_output());
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child draws off screen, so no display is needed.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("VT_ANSWERS", answers);
        // An empty value makes the driver close the window when idle instead of converting.
        env.insert("VT_CONVERT", expand(convertByHand));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationDirPath() + "/vantrel_driver", arguments);
        // Two minutes at most; a box left unanswered or a window never closed shows up here as a
        // time-out.
        QVERIFY(child.waitForFinished(120000));
        const QString err = QString::fromUtf8(child.readAllStandardError());
        // Each printed line is one event and the whole list is compared, so order and count both
        // matter.
        QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // The engine's own words vary; the boxes' last line is the error's message.
        for (QString& l : lines) {
            // The box line at position 0, which is where every row that has error boxes expects
            // one, becomes @RENDER and any later one @PLAY.
            if (l.startsWith("box: Error|") && lines.indexOf(l) == 0)
                l = "box: Error|@RENDER";
            else if (l.startsWith("box: Error|"))
                l = "box: Error|@PLAY";
        }
        for (QString& s : seen)
            s = expand(s);
        QCOMPARE(lines, seen);
        // NormalExit rules out a crash, so the exit code below is the program's own.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), exitCode);
        if (seen.contains("box: vantrel_driver|done")) {
            // The output must hold ASF with WMV2 video, read from the probe's key=value text,
            // which is printed on failure.
            const QString probed = testmedia::probe(ui_output());
            QVERIFY2(probed.contains("format_name=asf") && probed.contains("codec_name=wmv2"), qPrintable(probed));
        }
        if (answers == "yes")   // passed on: the road of unhandled errors says so
            QVERIFY2(err.contains("unhandled exception"), qPrintable(err));
    }

    // Without a display, and the two questions answered without one: the
    // answer on the right stream, the exit code, and no report anywhere.
    void withoutDisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("display");   // DISPLAY; empty: not set
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");   // patterns
        QTest::addColumn<QString>("err");
        // The message must be the last line of stderr, at its start or after a newline; the
        // parentheses are escaped to match literally.
        const QString none = R"((^|\n)vantrel: cannot open the display: none is set \(DISPLAY and WAYLAND_DISPLAY are empty\)\n$)";
        QTest::newRow("no display") << QStringList{} << "" << 1 << "^$" << none;
        QTest::newRow("no display, a file to convert") << QStringList{"@clip", "2"} << "" << 1 << "^$" << none;
        // The row needs no X server answering at :4093; the message quotes the name given.
        QTest::newRow("no X server at DISPLAY")
            << QStringList{} << ":4093" << 1 << "^$" << R"((^|\n)vantrel: cannot open the display ":4093"\n$)";
        // --version and --help answer on stdout with exit 0 even without a display, and write
        // nothing to stderr.
        QTest::newRow("--version") << QStringList{"--version"} << "" << 0 << "^vantrel 1\\.0\\.0\\.2\n$" << "^$";
        QTest::newRow("--help") << QStringList{"--help"} << "" << 0
                                << "^Usage: vantrel \\[INPUT \\[PROFILE \\[MORE\\.\\.\\.\\]\\]\\]\n(.*\n)+$" << "^$";
    }
    void withoutDisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, display);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        for (QString& a : arguments)
            a = expand(a);
        // The program runs from a folder of its own, with every folder where
        // a report could go inside the same one.
        QTemporaryDir root;
        // This copy is the only file allowed under root after the run.
        const QString program = root.filePath("bin/vantrel");
        QVERIFY(QDir().mkpath(root.filePath("bin")));
        // VANTREL_EXE is a path fixed when the test is compiled.
        QVERIFY(QFile::copy(VANTREL_EXE, program));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removes every way the child could find a display, including the offscreen platform the
        // other test sets.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(name);
        if (!display.isEmpty())
            env.insert("DISPLAY", display);
        // Each folder becomes, for example, root/home or root/xdg_runtime_dir, owner-only as the
        // XDG rules require of XDG_RUNTIME_DIR.
        for (const char* name : {"HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TMPDIR"}) {
            const QString folder = root.filePath(QString(name).toLower());
            QVERIFY(QDir().mkpath(folder));
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            env.insert(name, folder);
        }
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(program, arguments);
        QVERIFY(child.waitForFinished(60000));
        const QString stdOut = QString::fromUtf8(child.readAllStandardOutput());
        const QString stdErr = QString::fromUtf8(child.readAllStandardError());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), exitCode);
        QVERIFY2(QRegularExpression(out).match(stdOut).hasMatch(), qPrintable(stdOut));
        QVERIFY2(QRegularExpression(err).match(stdErr).hasMatch(), qPrintable(stdErr));
        QStringList files;
        // Hidden and system files are listed too, so a dot-file under home would be caught.
        for (QDirIterator it(root.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
             it.hasNext();)
            if (const QString f = it.next(); f != program)
                files << f;
        // Any file here means the program wrote something; the list is printed.
        QVERIFY2(files.isEmpty(), qPrintable(files.join('\n')));
    }

private:
    // The path the default output rule gives for the clip: its folder and name with .wmv, as in
    // edit2 of the filled rows.
    QString ui_output() const { return dir_.filePath("my clip.wmv"); }
};

QTEST_GUILESS_MAIN(StartupTest)
#include "tst_startup.moc"
