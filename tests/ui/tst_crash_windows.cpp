// Two details of the crash reporter's windows as the user meets them: the
// error box is wide enough for its report's lines (within the screen), and
// clicking the screenshot when no image program can be started beeps.
#include "crash/assistant/assistant.h"
#include "crash/assistant/form_dialog.h"
#include "crash/boxes.h"
#include "crash/settings.h"

#include "../assistant/form_driver.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

using namespace vantrel::crash;

namespace {
std::atomic<int> beeps{0};
}

// The test program's own beep: counts instead of sounding. The code under
// test is linked into this program, so its calls arrive here.
void QApplication::beep()
{
    ++beeps;
}

class CrashWindowsTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    void errorBoxWidth_data()
    {
        QTest::addColumn<int>("characters");
        QTest::addColumn<bool>("fits");   // false: wider than the screen
        // A fixed-pitch line that needs more than the box's first 760 pixels
        // and less than the screen (800 pixels wide on the offscreen platform).
        const int pitch = QFontMetrics(QFontDatabase::systemFont(QFontDatabase::FixedFont)).horizontalAdvance('x');
        const int screenWidth = QGuiApplication::primaryScreen()->availableGeometry().width();
        QTest::newRow("short lines") << 40 << true;
        QTest::newRow("wider than at first") << (screenWidth - 60) / pitch << true;
        QTest::newRow("wider than the screen") << 2000 << false;
    }
    void errorBoxWidth()
    {
        QFETCH(int, characters);
        QFETCH(bool, fits);
        const Settings settings = Settings::load(QCoreApplication::applicationFilePath());
        ErrorBox box(settings, {"general", "call stack"}, true);
        const QString line = QString("#7  0x000055d1c0de in vantrel::ui::TForm1::Button3Click(QObject*) at unit1.cpp:345 ")
                                 .repeated(characters / 80 + 1)
                                 .left(characters);
        box.setSection("call stack", "frames\n" + line + "\nend");
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        auto* page = box.findChild<QPlainTextEdit*>("call stack");
        QVERIFY(page);
        const QRect screen = box.screen()->availableGeometry();
        QVERIFY2(screen.contains(box.frameGeometry()), qPrintable(QString("%1,%2 %3x%4 in %5x%6").arg(box.frameGeometry().x()).arg(box.frameGeometry().y()).arg(box.frameGeometry().width()).arg(box.frameGeometry().height()).arg(screen.width()).arg(screen.height())));
        const int needed = page->fontMetrics().horizontalAdvance(line);
        if (fits) {
            box.findChild<QTabWidget*>()->setCurrentIndex(1);
            QTRY_VERIFY2(page->viewport()->width() >= needed,
                         qPrintable(QString("%1 < %2").arg(page->viewport()->width()).arg(needed)));
        } else {
            QCOMPARE(box.frameGeometry().width(), screen.width());
        }
    }

    void screenshotClickWithoutEditorBeeps_data()
    {
        QTest::addColumn<QString>("editor");
        QTest::addColumn<int>("expected");
        QTest::newRow("opener fails") << "false" << 1;   // as xdg-open without an image program
        QTest::newRow("no such program") << "/nonexistent/editor" << 1;
        QTest::newRow("editor starts") << "true" << 0;
    }
    void screenshotClickWithoutEditorBeeps()
    {
        QFETCH(QString, editor);
        QFETCH(int, expected);
        qputenv("VANTREL_IMAGE_EDITOR", editor.toLocal8Bit());
        QSettings store(dir_.filePath("contact.conf"), QSettings::IniFormat);
        QImage shot(64, 48, QImage::Format_RGB32);
        shot.fill(Qt::blue);
        AssistantRequest r;
        r.name = "ShotAssistant";
        r.definitions = {"ShotAssistant|Screenshot|ScrShotForm"};
        r.screenshot = shot;
        r.tempDir = dir_.filePath("tmp");
        r.contactStore = &store;
        r.cache = makeFormCache();
        beeps = 0;
        int heard = -1;
        FormDriver driver({[&](FormDialog& f) {
            QTest::mouseClick(f.itemWidget("ScrShotImg"), Qt::LeftButton, {}, QPoint(10, 10));
            if (expected)
                (void)QTest::qWaitFor([] { return beeps > 0; }, 10000);
            else
                QTest::qWait(500);   // time for a wrong beep to come
            heard = beeps;
            QTest::mouseClick(f.button("ContinueBtn"), Qt::LeftButton);
        }});
        runAssistant(r);
        QCOMPARE(driver.stepsRun(), 1);
        QCOMPARE(heard, expected);
    }
};

QTEST_MAIN(CrashWindowsTest)
#include "tst_crash_windows.moc"
