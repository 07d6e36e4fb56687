// The screenshot form: the screenshot scaled into the form, the edit loop
// through the desktop's image program (here a stand-in that repaints the
// bitmap), the attach flag, and the bitmap's removal.
#include "crash/assistant/assistant.h"
#include "crash/assistant/form_dialog.h"
#include "crash/assistant/form_image.h"
#include "form_driver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace vantrel::crash;

namespace {

const char* const kEditorVariable = "VANTREL_IMAGE_EDITOR";

FormImage* imageOf(FormDialog& f)
{
    return dynamic_cast<FormImage*>(f.itemWidget("ScrShotImg"));
}

QRgb shownCorner(FormDialog& f)
{
    return imageOf(f)->shownImage().pixel(1, 1) & 0xffffff;
}

void clickImage(FormDialog& f)
{
    QTest::mouseClick(f.itemWidget("ScrShotImg"), Qt::LeftButton, {}, QPoint(20, 20));
}

void clickButton(FormDialog& f, const char* name)
{
    QTest::mouseClick(f.button(name), Qt::LeftButton);
}

} // namespace

class TestScreenshotForm : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<QSettings> store_;
    QImage shot_;

    QString editorLog() const { return dir_.filePath("editor.log"); }
    int editorStarts() const
    {
        QFile f(editorLog());
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
    }
    void useEditor(const QString& options)
    {
        qputenv(kEditorVariable, QString("%1 --log %2 %3").arg(STAND_IN_EDITOR, editorLog(), options).toLocal8Bit());
    }

    AssistantRequest request()
    {
        AssistantRequest r;
        r.name = "ShotAssistant";
        r.definitions = {"ShotAssistant|Screenshot|ScrShotForm"};
        r.screenshot = shot_;
        r.tempDir = dir_.filePath("tmp");
        r.contactStore = store_.get();
        r.cache = makeFormCache();
        return r;
    }

    // Runs the form with one step and checks that it was driven as planned.
    AssistantResult run(const AssistantRequest& r, FormDriver::Step step)
    {
        FormDriver driver({std::move(step)});
        AssistantResult result = runAssistant(r);
        if (driver.stuck() || driver.stepsRun() != 1)
            qWarning("the screenshot form was not driven as planned");
        return result;
    }

    QString bitmap() const { return dir_.filePath("tmp/screenshot.bmp"); }

private slots:
    void initTestCase()
    {
        store_ = std::make_unique<QSettings>(dir_.filePath("contact.conf"), QSettings::IniFormat);
        shot_ = QImage(640, 480, QImage::Format_RGB32);
        shot_.fill(Qt::blue);
    }
    void init()
    {
        QFile::remove(editorLog());
        useEditor("--colour #ff0000");
    }
    void cleanup() { QVERIFY(QApplication::topLevelWidgets().isEmpty()); }

    // Larger screenshots are scaled down into the image area, smaller ones
    // shown as they are; the check box starts from the error's flag and the
    // flag ends as the check box was left, whichever button closed the form.
    void showsScreenshotAndSetsAttachFlag_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<bool>("attachBefore");
        QTest::addColumn<bool>("toggle");
        QTest::addColumn<QString>("button");
        QTest::newRow("screen, kept") << QSize(640, 480) << QSize(400, 300) << true << false << "ContinueBtn";
        QTest::newRow("wide, unticked") << QSize(1000, 200) << QSize(400, 80) << true << true << "ContinueBtn";
        QTest::newRow("small, ticked again") << QSize(100, 50) << QSize(100, 50) << false << true << "ContinueBtn";
        QTest::newRow("unticked, cancelled") << QSize(64, 48) << QSize(64, 48) << true << true << "CancelBtn";
    }
    void showsScreenshotAndSetsAttachFlag()
    {
        QFETCH(QSize, size);
        QFETCH(QSize, shown);
        QFETCH(bool, attachBefore);
        QFETCH(bool, toggle);
        QFETCH(QString, button);
        AssistantRequest r = request();
        r.screenshot = QImage(size, QImage::Format_RGB32);
        r.screenshot.fill(Qt::darkCyan);
        r.attachScreenshot = attachBefore;
        QSize seen;
        bool checkedAtStart = false;
        const AssistantResult result = run(r, [&](FormDialog& f) {
            seen = imageOf(f)->shownImage().size();
            checkedAtStart = f.isChecked("AttachCheck");
            QCOMPARE(f.focusWidget(), f.button("ContinueBtn"));
            if (toggle)
                QTest::mouseClick(f.itemWidget("AttachCheck"), Qt::LeftButton, {}, QPoint(5, 5));
            clickButton(f, qPrintable(button));
        });
        QCOMPARE(seen, shown);
        QCOMPARE(checkedAtStart, attachBefore);
        QCOMPARE(result.attachScreenshot, attachBefore != toggle);
    }

    // Click, the editor repaints and saves the bitmap, the form shows the
    // saved image on its next tick; the saved image is the error's
    // screenshot from then on, and the bitmap goes when the form closes.
    void editedImageComesBack()
    {
        bool bitmapWritten = false;
        QRgb before = 0, after = 0;
        const AssistantResult result = run(request(), [&](FormDialog& f) {
            before = shownCorner(f);
            clickImage(f);
            bitmapWritten = QFile::exists(bitmap());
            (void)QTest::qWaitFor([&] { return shownCorner(f) == 0xff0000; }, 5000);
            after = shownCorner(f);
            clickButton(f, "ContinueBtn");
        });
        QVERIFY(bitmapWritten);
        QCOMPARE(before, QRgb(0x0000ff));
        QCOMPARE(after, QRgb(0xff0000));
        QCOMPARE(editorStarts(), 1);
        QCOMPARE(result.outcome, AssistantResult::Outcome::Completed);
        QCOMPARE(result.screenshot.size(), shot_.size());
        QCOMPARE(result.screenshot.pixel(320, 240) & 0xffffff, QRgb(0xff0000));
        QVERIFY(!QFile::exists(bitmap()));
    }

    // While the editor started from the form runs, clicks start nothing;
    // once it has ended, a click starts it again.
    void oneEditorAtATime()
    {
        const AssistantResult result = run(request(), [&](FormDialog& f) {
            useEditor("--colour #00ff00 --stay 1500");
            clickImage(f);
            (void)QTest::qWaitFor([&] { return shownCorner(f) == 0x00ff00; }, 5000);
            clickImage(f);
            clickImage(f);
            // Click now and then until a second editor has started; each
            // editor notes its start at once, long before the next click.
            useEditor("--colour #ffff00");
            QElapsedTimer sinceClick;
            (void)QTest::qWaitFor([&] {
                if (editorStarts() >= 2)
                    return true;
                if (!sinceClick.isValid() || sinceClick.elapsed() > 300) {
                    clickImage(f);
                    sinceClick.start();
                }
                return false;
            }, 10000);
            (void)QTest::qWaitFor([&] { return shownCorner(f) == 0xffff00; }, 5000);
            clickButton(f, "ContinueBtn");
        });
        QCOMPARE(editorStarts(), 2);
        QCOMPARE(result.screenshot.pixel(0, 0) & 0xffffff, QRgb(0xffff00));
    }

    // An editor that cannot be started, or a bitmap that cannot be written,
    // leave the form and the screenshot as they were.
    void nothingChangesWhenEditingFails_data()
    {
        QTest::addColumn<QString>("editor");
        QTest::addColumn<bool>("tempIsFile");
        QTest::newRow("no such editor") << "/nonexistent/editor" << false;
        QTest::newRow("bitmap cannot be written") << "" << true;
    }
    void nothingChangesWhenEditingFails()
    {
        QFETCH(QString, editor);
        QFETCH(bool, tempIsFile);
        if (!editor.isEmpty())
            qputenv(kEditorVariable, editor.toLocal8Bit());
        AssistantRequest r = request();
        if (tempIsFile) {
            r.tempDir = dir_.filePath("a-file");
            QFile f(r.tempDir);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QRgb shown = 0;
        const AssistantResult result = run(r, [&](FormDialog& f) {
            clickImage(f);
            // Two ticks of the form's timer, so that one came after the click.
            int ticks = 0;
            QTimer* timer = f.findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
            QVERIFY(timer);
            connect(timer, &QTimer::timeout, [&ticks] { ++ticks; });
            QVERIFY(QTest::qWaitFor([&] { return ticks >= 2; }, 10000));
            shown = shownCorner(f);
            clickButton(f, "ContinueBtn");
        });
        QCOMPARE(shown, QRgb(0x0000ff));
        QCOMPARE(editorStarts(), 0);
        QCOMPARE(result.screenshot, shot_);
        QCOMPARE(result.outcome, AssistantResult::Outcome::Completed);
    }
};

QTEST_MAIN(TestScreenshotForm)
#include "tst_screenshot_form.moc"
