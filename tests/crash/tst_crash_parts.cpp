// The crash reporter's parts on their own: the settings record and the
// exception filter, the checksum stamp, the bug report file, the 256-colour
// screenshot and the mailto handler's command line.
#include "base/exception.h"
#include "child_process.h"
#include "crash/integrity/checksum.h"
#include "crash/mail.h"
#include "crash/saving.h"
#include "crash/screenshot.h"
#include "crash/settings.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cstring>

using namespace vantrel::crash;

namespace {
using vantrel::Exception;
// Three classes the filter rows are matched against: EFieldError derives from EDBEditError, so its
// class chain also carries the EDBEditError name, and rows 0 and 1 both expect the same filter.
VANTREL_EXCEPTION_CLASS(EDBEditError, Exception);
VANTREL_EXCEPTION_CLASS(EFieldError, EDBEditError);
VANTREL_EXCEPTION_CLASS(EdbEditError, Exception);  // differs in case only
} // namespace

// QTest runs each private slot as a test, and a slot named with a _data suffix supplies the rows
// its namesake fetches with QFETCH.
class TestCrashParts : public QObject {
    Q_OBJECT
private slots:
    void settingsRecord_data();
    void settingsRecord();
    void filter_data();
    void filter();
    void stampTool();
    void bugReportFile();
    void palettePng();
    void mailtoCommand_data();
    void mailtoCommand();
    void mailtoBodyIsCut();
};

// Each row gives a setting's name and its expected value written as text; settingsRecord picks the
// accessor to check from the form of that text.
void TestCrashParts::settingsRecord_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::newRow("title") << "TitleBar" << "tst_crash_parts";
    QTest::newRow("bit fault") << "BitFaultMsg" << "The file \"tst_crash_parts\" seems to be corrupt!";
    QTest::newRow("mail text keeps its placeholders") << "Plugins" << "modules|processes|hardware";
    QTest::newRow("send fail") << "SendFailMsg" << "Sorry, sending the bug report didn't work.";
    QTest::newRow("first assistant") << "Assistant1" << "SendAssistant|Send Assistant|ContactForm|DetailsForm|ScrShotForm";
    QTest::newRow("inert text") << "MxLookMsg" << "Searching for mail server...";
    QTest::newRow("numbers") << "FreezeTimeout" << "60000";
    QTest::newRow("limit") << "LimitDisAsm" << "5";
    QTest::newRow("flag on") << "AutoSaveIfNotSent" << "true";
    QTest::newRow("flag off") << "AppendBugReps" << "false";
    QTest::newRow("inert flag") << "NoDupFreezes" << "true";
}

void TestCrashParts::settingsRecord()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    // The record is loaded given the running test executable's own path, so both settingsRecord
    // and filter read the same settings.
    const Settings s = Settings::load(QCoreApplication::applicationFilePath());
    // The byte array is kept in a named variable because the constData pointers below must stay
    // valid for each call.
    const QByteArray n = name.toLatin1();
    QVERIFY(s.has(n.constData()));
    // Example: "60000" parses to the nonzero 60000, so number() is checked; "Searching for mail
    // server..." parses to 0 and falls through to text(), so a setting whose value is 0 would be
    // compared as text.
    if (value == "true" || value == "false")
        QCOMPARE(s.flag(n.constData()), value == "true");
    else if (value.toInt() != 0)
        QCOMPARE(s.number(n.constData()), value.toInt());
    else
        QCOMPARE(s.text(n.constData()), value);
}

void TestCrashParts::filter_data()
{
    // "which" indexes the errors array in filter(): 0 is EDBEditError, 1 is EFieldError, 2 is
    // EdbEditError, 3 is the plain Exception and 4 is std::out_of_range.
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("displayMode");
    QTest::addColumn<bool>("report");
    QTest::newRow("named class") << 0 << "F1" << 3 << false;
    QTest::newRow("derived class") << 1 << "F1" << 3 << false;
    QTest::newRow("other letter case") << 2 << "Gn" << 0 << true;
    QTest::newRow("plain exception") << 3 << "Gn" << 0 << true;
    QTest::newRow("standard exception") << 4 << "Gn" << 0 << true;
}

void TestCrashParts::filter()
{
    QFETCH(int, which);
    QFETCH(QString, prefix);
    QFETCH(int, displayMode);
    QFETCH(bool, report);
    const std::exception_ptr errors[] = {
        std::make_exception_ptr(EDBEditError("x")), std::make_exception_ptr(EFieldError("x")),
        std::make_exception_ptr(EdbEditError("x")), std::make_exception_ptr(vantrel::Exception("x")),
        std::make_exception_ptr(std::out_of_range("x"))};
    const Settings s = Settings::load(QCoreApplication::applicationFilePath());
    // Only rows 0 and 1 expect prefix F1 with display mode 3 and no report; the rows for a name
    // differing only in case, the base class and a standard exception get Gn with mode 0 and a
    // report.
    const FilterChoice c = s.chooseFilter(vantrel::exceptionClassChain(errors[which]));
    QCOMPARE(c.prefix, prefix);
    QCOMPARE(c.displayMode, displayMode);
    QCOMPARE(c.createBugReport, report);
    // In every row the screenshot and thread pausing follow the bug report flag.
    QCOMPARE(c.takeScreenshot, report);
    QCOMPARE(c.pauseThreads, report);
    QVERIFY(c.assistant.isEmpty());
}

// The post-link step writes the checksum that start-up recomputes; any
// other byte changed gives another one.
void TestCrashParts::stampTool()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("exe");
    QByteArray bytes(4096, 'x');
    // The value-initialised record has stamped and crc at zero; only the magic is set, which is
    // what the stamp tool looks for.
    StampRecord rec {};
    std::memcpy(rec.magic, VANTREL_STAMP_MAGIC, 16);
    // The record lies at offset 1000 of a 4096-byte file of 'x', and that offset is passed to
    // fileChecksum below.
    bytes.replace(1000, sizeof rec, reinterpret_cast<const char*>(&rec), sizeof rec);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    // QProcess::execute returns the tool's exit code, and 0 means the file was stamped.
    QCOMPARE(QProcess::execute(STAMP_TOOL, {path}), 0);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray stamped = f.readAll();
    StampRecord after;
    std::memcpy(&after, stamped.constData() + 1000, sizeof after);
    QCOMPARE(after.stamped, 1u);
    const std::string_view view(stamped.constData(), size_t(stamped.size()));
    QCOMPARE(fileChecksum(view, 1000), after.crc);
    QByteArray damaged = stamped;
    // Byte 3000 is outside the record at 1000, so the stored crc must no longer match.
    damaged[3000] = 'y';
    QVERIFY(fileChecksum(std::string_view(damaged.constData(), size_t(damaged.size())), 1000) != after.crc);
    // A file with two records is refused.
    QByteArray twice = bytes;
    twice.replace(2000, sizeof rec, reinterpret_cast<const char*>(&rec), sizeof rec);
    QFile g(dir.filePath("twice"));
    QVERIFY(g.open(QIODevice::WriteOnly));
    g.write(twice);
    g.close();
    // The copy holds the unstamped record at both 1000 and 2000, and the tool must exit nonzero
    // for it.
    QVERIFY(QProcess::execute(STAMP_TOOL, {g.fileName()}) != 0);
}

// Each save replaces the file with the report and two CR LF line breaks,
// creating the folders on the way.
void TestCrashParts::bugReportFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a/b/bugreport.txt");
    // Folders a and b do not exist yet and must be created; the second call replaces the first
    // report rather than adding to it.
    QVERIFY(writeBugReportFile(path, "first report", false));
    QVERIFY(writeBugReportFile(path, "second report", false));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("second report\r\n\r\n"));
    // The parent bugreport.txt is a file, so no folder can be made there and the write must fail.
    QVERIFY(!writeBugReportFile(dir.filePath("a/b/bugreport.txt/inside"), "x", false));
}

void TestCrashParts::palettePng()
{
    // The gradient gives red 0 to 254 across, green 0 to 253 down and blue (x+y)%256, far more
    // than 256 colours, so the writer must reduce them to a palette.
    QImage image(320, 200, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 255 / 320, y * 255 / 200, (x + y) % 256));
    QTemporaryDir dir;
    const QString path = dir.filePath("screenshot.png");
    QVERIFY(writePalettePng(image, path));
    const QImage back(path);
    QCOMPARE(back.format(), QImage::Format_Indexed8);
    // More than 16 colours shows the palette is fuller than a 4-bit one.
    QVERIFY(back.colorCount() > 16 && back.colorCount() <= 256);
    QCOMPARE(back.size(), image.size());
    QVERIFY(!writePalettePng(QImage(), path));
}

void TestCrashParts::mailtoCommand_data()
{
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QStringList>("command");
    // An Exec with %u gets the address in its place; without one the address is appended; %i and
    // %U are dropped; a quoted program name stays one argument; an empty Exec means no handler.
    QTest::newRow("field code") << "mailer --compose %u" << QStringList {"mailer", "--compose", "ADDR"};
    QTest::newRow("no field code") << "\"my mailer\" -m" << QStringList {"my mailer", "-m", "ADDR"};
    QTest::newRow("other codes dropped") << "mailer %i %U" << QStringList {"mailer", "ADDR"};
    QTest::newRow("none registered") << "" << QStringList {};
}

// The handler registered for "mailto:" (xdg-mime's answer, its desktop
// entry) with the address put in place.
void TestCrashParts::mailtoCommand()
{
    QFETCH(QString, exec);
    QFETCH(QStringList, command);
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("bin"));
    QDir().mkpath(dir.filePath("share/applications"));
    // The fake xdg-mime exits 1 when no handler is wanted and otherwise prints the desktop entry's
    // name.
    writeScript(dir.filePath("bin/xdg-mime"), exec.isEmpty() ? "exit 1\n" : "echo mailer.desktop\n");
    QFile desktop(dir.filePath("share/applications/mailer.desktop"));
    QVERIFY(desktop.open(QIODevice::WriteOnly));
    // The Exec under [Desktop Action x] must be ignored; only the one in [Desktop Entry] is used.
    desktop.write("[Desktop Entry]\nName=Mailer\nExec=" + exec.toUtf8() + "\n[Desktop Action x]\nExec=wrong\n");
    desktop.close();
    const QByteArray oldPath = qgetenv("PATH");
    // The fake bin folder goes first so its xdg-mime is found before any installed one; PATH is
    // restored before the comparison so a failing row leaves it as it was.
    qputenv("PATH", QFile::encodeName(dir.filePath("bin")) + ":" + oldPath);
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("share")));
    const QStringList got = mailtoHandlerCommand("ADDR");
    qputenv("PATH", oldPath);
    QCOMPARE(got, command);

    Mail mail;
    mail.recipients = QStringList {"a@example.org"};
    mail.subject = "bug report";
    mail.report = "line 1\r\nA&B=C?";
    // Space becomes %20, CR LF becomes %0D%0A, and &, = and ? are encoded so the body cannot end
    // the query early.
    QCOMPARE(mailtoAddress(mail), QStringLiteral("mailto:a@example.org?subject=bug%20report&body=line%201%0D%0AA%26B%3DC%3F"));
}

// A report longer than one command-line argument may be is cut at a line
// end, with a last line saying where it is saved in full.
void TestCrashParts::mailtoBodyIsCut()
{
    Mail mail;
    mail.recipients = QStringList {"a@example.org"};
    mail.subject = "bug report";
    mail.savedTo = "/x/bugreport.txt";
    // Each of 2000 lines holds over 100 characters plus a non-ASCII letter, well past
    // kMaxMailtoBytes.
    for (int i = 0; i < 2000; ++i)
        mail.report += QStringLiteral("line %1 \u00e4 & %2\n").arg(i).arg(QString(100, u'='));
    const QString address = mailtoAddress(mail);
    QVERIFY(address.size() <= kMaxMailtoBytes);
    // The address is percent-encoded ASCII, so toLatin1 loses nothing before decoding.
    const QString body = QUrl::fromPercentEncoding(address.section("&body=", 1).toLatin1());
    QVERIFY(body.startsWith(QStringLiteral("line 0 \u00e4 & ")));
    // The body must end with a whole line's '=' padding, a blank line and the notice naming
    // savedTo; on failure the last 200 characters are shown.
    QVERIFY2(body.endsWith("=\n\n[cut here: the full report is saved in /x/bugreport.txt]\n"), qPrintable(body.right(200)));
}

// The generated main uses a QCoreApplication without a GUI, which applicationFilePath needs.
QTEST_GUILESS_MAIN(TestCrashParts)
#include "tst_crash_parts.moc"
