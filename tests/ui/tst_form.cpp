// The converter's window: its layout, keyboard, profile group, the Load and
// Save dialogs, the Convert handler's checks and error boxes, and full runs
// through the real engine.
#include "base/exception.h"
#include "base/unhandled.h"
#include "media/profiles.h"
#include "ui/application.h"
#include "ui/default_output_path.h"
#include "ui/ds_track_bar.h"
#include "ui/file_dialogs.h"
#include "ui/path_edit.h"
#include "ui/run_messages.h"
#include "ui/unit1.h"

#include "modal_driver.h"
#include "test_media.h"

#include <sys/stat.h>
#include <QFileDialog>
#include <QAbstractFileIconProvider>
#include <QAccessible>
#include <QDropEvent>
#include <QMimeData>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QRegularExpression>

#include <memory>

using namespace vantrel::ui;

namespace {

// Qt Test suite that drives the converter's main window, TForm1, and its track bar, file-dialog
// helpers and error-box texts. Each test builds a fresh window through newForm. init installs an
// unhandled-exception handler that collects messages into unhandled_, and a ModalDriver that
// handles the file dialogs and message boxes queued with then, answer or fallback before a click
// opens them. cleanup destroys the window before the driver and fails if any top-level widget is
// left open. Geometry is written in design units and scaled by the font's text height over 13, and
// main points the settings folder at a temporary directory before the application is built.
struct Rect {
    int x, y, w, h;
};

// a * b / c rounded, as the layout scales with the measured text height.
int scaled(int v, int textHeight)
{
    // Integer arithmetic: 13 / 2 is 6, so this adds 6 before dividing by 13 and rounds halves up
    // for positive values. Example: v = 75 and textHeight = 16 gives (1200 + 6) / 13 = 92, and at
    // textHeight 13 any v comes back unchanged.
    return (v * textHeight + 13 / 2) / 13;
}

// A caption as it shows: the access key's mark taken out.
QString shown(QString text)
{
    // A doubled ampersand is parked as \x01 so that removing the mnemonic marks leaves it as one
    // literal '&': "&Load" becomes "Load" and "R&&D" becomes "R&D".
    return text.replace("&&", "\x01").remove('&').replace('\x01', '&');
}

// With an empty message this yields the kind's fixed lead text alone, which errorBoxes strips from
// each box's text to recover the message.
QString boxText(RunErrorKind kind, const QString& message)
{
    return runErrorText(kind, message);
}

} // namespace

// The private slots run as Qt Test functions: initTestCase runs once, init and cleanup run around
// each test, and each slot with a _data suffix supplies the rows its namesake fetches.
class FormTest : public QObject {
    Q_OBJECT
private:
    // Holds every clip and scratch file. It is created with the test object and removed with it,
    // so files made in one test can still be there in later ones.
    QTemporaryDir dir_;
    QString clip_;      // 3.5 s: the bar's maximum is 3
    QString clip2_;     // 2.5 s, for the second run
    QString longClip_;  // 10001 s: no tick marks
    // A text file that the engine cannot render; errorBoxes uses it to bring up the render error.
    QString notMedia_;
    // The single window under test. newForm replaces it, and cleanup resets it before driver_, so
    // its dialogs go away while the driver still exists.
    std::unique_ptr<TForm1> form_;
    // Built fresh in init, so steps queued in one test never reach the next.
    std::unique_ptr<ModalDriver> driver_;
    QStringList unhandled_;   // messages that reached the road of unhandled exceptions

    // Absolute path inside the test folder, for example path("clip.mp4").
    QString path(const QString& name) const { return dir_.filePath(name); }

    // Assigning destroys any window left from earlier in the same test, and Create is called
    // before the reference is handed out. The reference stays valid until the next newForm or
    // cleanup.
    TForm1& newForm()
    {
        form_ = std::make_unique<TForm1>();
        form_->Create();
        return *form_;
    }

    // Types `name` into a file dialog's name field and presses Enter, as a
    // user does.
    static void typeName(QFileDialog* d, const QString& name)
    {
        // "fileNameEdit" is the object name of the name field in Qt's own widget-based file
        // dialog. A QVERIFY failure here returns from this helper only, but it still marks the
        // test failed.
        auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
        QVERIFY(edit);
        edit->setText(name);
        // Pressing Return goes through the dialog's own accept path, so its checks (existing file,
        // replace question, refusal boxes) run as they would for a user; calling accept() directly
        // would skip them.
        QTest::keyClick(edit, Qt::Key_Return);
    }

    // The full name a file dialog starts with (empty when none).
    static QString startName(QFileDialog* d)
    {
        auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
        // QDir::filePath returns an absolute name unchanged and joins a relative one with the
        // dialog's current folder.
        return edit && !edit->text().isEmpty() ? d->directory().filePath(edit->text()) : QString();
    }

    // Focus, Tab and access keys only reach an active window, so keyboard and accessibility tests
    // wait for activation first.
    void showActive(QWidget& w)
    {
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
    }

private slots:
    // The clips are made once and shared by all tests. An empty returned path is treated as a
    // failed make, and the suite stops here.
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        clip_ = testmedia::makeClip(path("clip.mp4"), 3.5);
        clip2_ = testmedia::makeClip(path("second clip.mp4"), 2.5);
        longClip_ = testmedia::makeClip(path("long.mp4"), 10001, "16x16", 1, false);
        QVERIFY(!clip_.isEmpty() && !clip2_.isEmpty() && !longClip_.isEmpty());
        notMedia_ = path("notes.txt");
        QFile f(notMedia_);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The file is closed when f leaves scope at the end of this function.
        f.write("this is not a video\n");
    }

    // Convert's refusals and errors passed on from the boxes end up in this handler, so tests
    // compare unhandled_ with the exact messages they expect.
    void init()
    {
        unhandled_.clear();
        vantrel::setUnhandledExceptionHandler([this](std::exception_ptr e, const char*) {
            unhandled_ << QString::fromStdString(vantrel::exceptionMessage(e));
        });
        driver_ = std::make_unique<ModalDriver>();
        // Hands the driver a check that turns true once the current test has failed.
        driver_->abandonWhen = [] { return QTest::currentTestFailed(); };
    }

    // The order matters: the window and anything it opened go first, then the driver, then the
    // handler. The final count fails any test that leaves a dialog or box open.
    void cleanup()
    {
        form_.reset();
        driver_.reset();
        vantrel::setUnhandledExceptionHandler({});
        QCOMPARE(QApplication::topLevelWidgets().size(), 0);
    }

    // ------------------------------------------------------------ layout

    void layout_data()
    {
        // rect is given in design units; layout scales it with the window's text height before
        // comparing.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QString>("key");   // the access key, shown underlined
        // A row without a key gets an empty string, and QKeySequence("") is the empty sequence,
        // meaning the control has no access key.
        const auto row = [](const char* n, const char* t, int x, int y, int w, int h, const char* key = "") {
            QTest::newRow(n) << QString(n) << QString(t) << QRect(x, y, w, h) << QString(key);
        };
        row("Label1", "AVI", 8, 13, 17, 13, "Alt+A");
        row("Label2", "WMV", 8, 37, 27, 13, "Alt+W");
        row("Label3", "Compression (KB/S):", 8, 96, 98, 13);
        row("Edit1", "", 40, 8, 169, 21);
        row("Edit2", "", 40, 32, 169, 21);
        row("Button1", "Load", 216, 8, 75, 25, "Alt+L");
        row("Button2", "Save", 216, 32, 75, 25, "Alt+S");
        row("Button3", "Convert", 216, 56, 75, 25, "Alt+C");
        row("DSTrackBar1", "", 0, 56, 217, 33);
        row("RadioButton1", "256", 104, 96, 41, 17, "Alt+2");
        row("RadioButton2", "384", 144, 96, 41, 17, "Alt+3");
        row("RadioButton3", "768", 184, 96, 41, 17, "Alt+7");
        row("RadioButton4", "Best VBR", 224, 96, 73, 17, "Alt+B");
    }
    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QRect, rect);
        QFETCH(QString, key);
        TForm1& form = newForm();
        // FindComponent looks the control up by the row's name; a null result fails at the
        // QVERIFY.
        auto* w = qobject_cast<QWidget*>(form.FindComponent(name));
        QVERIFY(w);
        QCOMPARE(w->objectName(), name);
        QCOMPARE(w->parentWidget(), &form);
        // The same text height as the window's scaling. At h = 13, Button1's rect (216, 8, 75, 25)
        // is expected unchanged.
        const int h = QFontMetrics(form.font()).height();
        QCOMPARE(w->geometry(), QRect(scaled(rect.x(), h), scaled(rect.y(), h), scaled(rect.width(), h),
                                      scaled(rect.height(), h)));
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            QCOMPARE(shown(b->text()), text);
            // QKeySequence::mnemonic gives Alt plus the letter after a single '&', or an empty
            // sequence when the caption has none.
            QCOMPARE(QKeySequence::mnemonic(b->text()), QKeySequence(key));
        }
        if (auto* l = qobject_cast<QLabel*>(w)) {
            QCOMPARE(shown(l->text()), text);
            QCOMPARE(QKeySequence::mnemonic(l->text()), QKeySequence(key));
        }
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            QVERIFY(e->text().isEmpty());
            QVERIFY(e->isReadOnly());
            QCOMPARE(e->maxLength(), 32767);   // the widget's own default: no limit of ours
        }
        QVERIFY(w->isEnabled());
    }

    // Checks the window's fixed frame, font and idle state straight after Create, without showing
    // it.
    void window()
    {
        TForm1& form = newForm();
        QCOMPARE(form.objectName(), QString("Form1"));
        QCOMPARE(form.windowTitle(), QString("Vantrel - by Zarnel"));
        const int h = QFontMetrics(form.font()).height();
        // Example: at text height 13 the window must be exactly 295 by 119.
        QCOMPARE(form.size(), QSize(scaled(295, h), scaled(119, h)));
        QCOMPARE(form.minimumSize(), form.maximumSize());   // not resizable
        const Qt::WindowFlags flags = form.windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QCOMPARE(form.pos(), QPoint(192, 114));
        // 11 pixels at 96 dpi, scaled by the logical DPI with integer division: at 144 dpi, 11 *
        // 144 / 96 = 16.
        QCOMPARE(form.font().pixelSize(), 11 * form.logicalDpiY() / 96);
        // The idle state.
        QVERIFY(form.RadioButton1->isChecked());
        QVERIFY(form.Button3->isEnabled());
        QVERIFY(form.Button3->isDefault());
        QCOMPARE(form.DSTrackBar1->minimum(), 0);
        // Before any file is rendered the bar keeps its range of 0 to 10 with a page step of 2.
        QCOMPARE(form.DSTrackBar1->maximum(), 10);
        QCOMPARE(form.DSTrackBar1->value(), 0);
        QCOMPARE(form.DSTrackBar1->pageStep(), 2);
        QCOMPARE(form.DSTrackBar1->tickPosition(), QSlider::TicksBelow);
        QVERIFY(form.FilterGraph1->Active());
        QCOMPARE(form.ASFWriter1->FilterGraph(), form.FilterGraph1);
        QCOMPARE(form.DSTrackBar1->FilterGraph(), form.FilterGraph1);
        // Labels lie beneath the controls they touch.
        const QObjectList& children = form.children();
        // children() lists controls in creation order, and Qt stacks later siblings above earlier
        // ones, so Label3 must be created before RadioButton1.
        QVERIFY(children.indexOf(form.Label3) < children.indexOf(form.RadioButton1));
    }

    void labelsFit_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("neighbour");   // the control that starts to its right
        QTest::newRow("AVI") << "Label1" << "Edit1";
        QTest::newRow("WMV") << "Label2" << "Edit2";
        // Each label is paired with the control whose left edge limits the label's text.
        QTest::newRow("Compression (KB/S):") << "Label3" << "RadioButton1";
    }
    void labelsFit()
    {
        // Every character of a label shows: the text ends before the control
        // that lies over its right end.
        QFETCH(QString, label);
        QFETCH(QString, neighbour);
        TForm1& form = newForm();
        auto* l = qobject_cast<QLabel*>(form.FindComponent(label));
        auto* n = qobject_cast<QWidget*>(form.FindComponent(neighbour));
        const QFontMetrics metrics(l->font());
        // The room runs from the label's left edge to the neighbour's left edge, both in window
        // coordinates.
        const int room = n->x() - l->x();
        // boundingRect is measured from x = 0, so right() + 1 is the width the text covers. A text
        // reaching pixel 97 uses 98 px, and fits a room of 98 px.
        const int used = metrics.boundingRect(shown(l->text())).right() + 1;
        QVERIFY2(used <= room, qPrintable(QString("%1 px of text, %2 px of room").arg(used).arg(room)));
        QVERIFY(metrics.height() <= l->height());
    }

    // Lookup ignores case. The profile buttons run from RadioButton1 to RadioButton4, so names
    // outside that range find nothing. An empty "found" stands for a null result.
    void findComponent_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("found");
        QTest::newRow("exact") << "RadioButton3" << "RadioButton3";
        QTest::newRow("lower") << "radiobutton4" << "RadioButton4";
        QTest::newRow("upper") << "BUTTON3" << "Button3";
        QTest::newRow("graph") << "filtergraph1" << "FilterGraph1";
        QTest::newRow("writer") << "AsfWriter1" << "ASFWriter1";
        QTest::newRow("dialog") << "savedialog1" << "SaveDialog1";
        QTest::newRow("profile -1") << "RadioButton0" << "";
        QTest::newRow("profile 4") << "RadioButton5" << "";
        QTest::newRow("negative") << "RadioButton-1" << "";
    }
    void findComponent()
    {
        QFETCH(QString, name);
        QFETCH(QString, found);
        TForm1& form = newForm();
        QObject* c = form.FindComponent(name);
        // A null result compares as an empty string, matching the rows that expect nothing.
        QCOMPARE(c ? c->objectName() : QString(), found);
    }

    void tabOrder()
    {
        TForm1& form = newForm();
        // Checking the third profile must uncheck the first, which shows the four form one
        // exclusive group.
        form.RadioButton3->setChecked(true);
        QVERIFY(!form.RadioButton1->isChecked());
        showActive(form);
        form.Edit1->setFocus();
        const QList<QWidget*> expected{form.Edit2, form.Button1, form.Button2, form.Button3,
                                       form.DSTrackBar1, form.RadioButton3, form.Edit1};
        for (QWidget* next : expected) {
            // Each key goes to whatever holds the focus now, so the loop follows the chain step by
            // step.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    // Every control is named for screen readers: the paths by their labels
    // (which are their buddies, reached by the labels' keys), the bar by its
    // own name, the rest by their captions.
    void accessibleNames_data()
    {
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("role");
        QTest::newRow("Edit1") << "Edit1" << "AVI" << int(QAccessible::EditableText);
        QTest::newRow("Edit2") << "Edit2" << "WMV" << int(QAccessible::EditableText);
        QTest::newRow("Button1") << "Button1" << "Load" << int(QAccessible::Button);
        QTest::newRow("Button2") << "Button2" << "Save" << int(QAccessible::Button);
        QTest::newRow("Button3") << "Button3" << "Convert" << int(QAccessible::Button);
        QTest::newRow("DSTrackBar1") << "DSTrackBar1" << "Position" << int(QAccessible::Slider);
        QTest::newRow("RadioButton1") << "RadioButton1" << "256" << int(QAccessible::RadioButton);
        QTest::newRow("RadioButton4") << "RadioButton4" << "Best VBR" << int(QAccessible::RadioButton);
        // An empty component means the window itself, whose accessible name is its title.
        QTest::newRow("Form1") << "" << "Vantrel - by Zarnel" << int(QAccessible::Client);
    }
    void accessibleNames()
    {
        QFETCH(QString, component);
        QFETCH(QString, name);
        QFETCH(int, role);
        TForm1& form = newForm();
        showActive(form);
        // Rows name either a control by its name or, when empty, the window.
        auto* w = component.isEmpty() ? &form : qobject_cast<QWidget*>(form.FindComponent(component));
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        QVERIFY(a);
        QCOMPARE(a->text(QAccessible::Name), name);
        QCOMPARE(int(a->role()), role);
        // Every control of the window has a name, this one among them.
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&form);
        // Only the window's direct accessible children are walked, and only the focusable ones
        // must be named, so the labels themselves are not checked.
        for (int i = 0; i < window->childCount(); ++i) {
            QAccessibleInterface* child = window->child(i);
            if (child->state().focusable)
                QVERIFY2(!child->text(QAccessible::Name).isEmpty(), qPrintable(child->object()->objectName()));
        }
        // A label's key takes the focus to its path.
        if (component.startsWith("Edit")) {
            QLabel* label = component == "Edit1" ? form.Label1 : form.Label2;
            QCOMPARE(label->buddy(), w);
            form.Button1->setFocus();
            // For Label1, mnemonic gives Alt+A. [0].key() takes the bare key, and keyClick adds
            // Alt again, as a user pressing Alt+A would.
            QTest::keyClick(form.Button1, QKeySequence::mnemonic(label->text())[0].key(), Qt::AltModifier);
            QCOMPARE(QApplication::focusWidget(), w);
        }
    }

    // A path longer than its box shows both its ends and the whole of it as
    // the tooltip; its text stays the whole path.
    void longPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("elided");
        QTest::newRow("short") << "/home/ann/holiday.avi" << false;
        QTest::newRow("220 characters")
            << "/srv/" + QString("very long folder name/").repeated(10) + "holiday.avi" << true;
        // The first row fits its box; the other two are far wider than the box, so they must be
        // elided.
        QTest::newRow("one long name") << "/" + QString("x").repeated(250) + ".avi" << true;
    }
    void longPath()
    {
        QFETCH(QString, path);
        QFETCH(bool, elided);
        TForm1& form = newForm();
        showActive(form);
        form.Edit1->setText(path);
        // Edit2 gets the output path derived from the same input, so both boxes are tried with a
        // long value.
        form.Edit2->setText(defaultOutputPath(path));
        for (QLineEdit* edit : {form.Edit1, form.Edit2}) {
            // Assumes both path boxes are TPathEdit, which provides the text actually drawn.
            auto* box = static_cast<TPathEdit*>(edit);
            QCOMPARE(edit->text(), edit == form.Edit1 ? path : defaultOutputPath(path));
            const QString shownText = box->shownText();
            QCOMPARE(edit->toolTip(), elided ? edit->text() : QString());
            if (!elided) {
                QCOMPARE(shownText, edit->text());
                continue;
            }
            QVERIFY2(shownText.contains(QChar(0x2026)), qPrintable(shownText));
            // Splitting at the ellipsis gives the kept start and the kept end. Each must be a real
            // prefix and suffix of the full path, longer than three characters, so both ends stay
            // readable.
            const QStringList ends = shownText.split(QChar(0x2026));
            QVERIFY(edit->text().startsWith(ends.first()) && edit->text().endsWith(ends.last()));
            QVERIFY2(ends.first().size() > 3 && ends.last().size() > 3, qPrintable(shownText));
            // The elided text must fit the box's width in the box's own font.
            QVERIFY(edit->fontMetrics().horizontalAdvance(shownText) <= edit->width());
            // Moving in the box with the keys shows the whole text again.
            edit->setFocus();
            QTest::keyClick(edit, Qt::Key_Home);
            QCOMPARE(box->shownText(), edit->text());
            QCOMPARE(edit->cursorPosition(), 0);
            form.Button1->setFocus();
            // Once the focus leaves, the box elides again to the very same text as before.
            QCOMPARE(box->shownText(), shownText);
        }
    }

    // ---------------------------------------------------------- keyboard

    void keyboard_data()
    {
        // An empty "clicked" means no button may be clicked. A false convertEnabled disables
        // Convert, standing in for a run under way.
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("convertEnabled");
        QTest::addColumn<QString>("clicked");
        const int none = Qt::NoModifier;
        QTest::newRow("enter in Edit1") << "Edit1" << int(Qt::Key_Return) << none << true << "Button3";
        QTest::newRow("keypad enter on bar") << "DSTrackBar1" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true << "Button3";
        QTest::newRow("enter on a radio") << "RadioButton1" << int(Qt::Key_Return) << none << true << "Button3";
        QTest::newRow("enter on Convert") << "Button3" << int(Qt::Key_Return) << none << true << "Button3";
        QTest::newRow("enter on Load") << "Button1" << int(Qt::Key_Return) << none << true << "Button1";
        QTest::newRow("enter on Save") << "Button2" << int(Qt::Key_Return) << none << true << "Button2";
        QTest::newRow("enter on Save, run under way") << "Button2" << int(Qt::Key_Return) << none << false << "Button2";
        // With Convert disabled, Enter in a path box clicks nothing, while a focused Save button
        // still takes Enter itself, as the row before shows.
        QTest::newRow("enter in Edit1, run under way") << "Edit1" << int(Qt::Key_Return) << none << false << "";
        QTest::newRow("shift enter") << "Edit2" << int(Qt::Key_Return) << int(Qt::ShiftModifier) << true << "";
        QTest::newRow("ctrl enter on Load") << "Button1" << int(Qt::Key_Return) << int(Qt::ControlModifier) << true << "";
        QTest::newRow("escape") << "Edit1" << int(Qt::Key_Escape) << none << true << "";
        const int alt = Qt::AltModifier;
        QTest::newRow("Alt+C in Edit1") << "Edit1" << int(Qt::Key_C) << alt << true << "Button3";
        QTest::newRow("Alt+L on a radio") << "RadioButton1" << int(Qt::Key_L) << alt << true << "Button1";
        QTest::newRow("Alt+S on the bar") << "DSTrackBar1" << int(Qt::Key_S) << alt << true << "Button2";
        QTest::newRow("Alt+C, run under way") << "Edit2" << int(Qt::Key_C) << alt << false << "";
    }
    void keyboard()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, convertEnabled);
        QFETCH(QString, clicked);
        TForm1& form = newForm();
        showActive(form);
        form.Button3->setEnabled(convertEnabled);
        driver_->fallback = [](QWidget* w) {   // Load and Save: cancel their dialogs
            if (auto* d = qobject_cast<QDialog*>(w))
                d->reject();
        };
        QStringList clicks;
        // Every click appends the button's name, so a double click or a wrong button shows up in
        // the comparison below.
        for (QPushButton* b : {form.Button1, form.Button2, form.Button3})
            connect(b, &QPushButton::clicked, this, [&clicks, b] { clicks << b->objectName(); });
        auto* target = qobject_cast<QWidget*>(form.FindComponent(focus));
        target->setFocus();
        QCOMPARE(QApplication::focusWidget(), target);
        // The key goes straight to the focused control, so each row tests what that control does
        // with it.
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // An access key presses its button and clicks it once it comes up.
        QTRY_VERIFY(!form.Button1->isDown() && !form.Button2->isDown() && !form.Button3->isDown());
        // Exactly one entry, or none, is allowed.
        QCOMPARE(clicks, clicked.isEmpty() ? QStringList() : QStringList{clicked});
        QVERIFY(form.isVisible());   // Escape closes nothing
    }

    // ----------------------------------------------------- Load and Save

    void loadAndSave()
    {
        // Each click runs its dialog modally, and click() returns only after the queued steps have
        // closed it. Steps queued with then and answer are used in the order the modal windows
        // appear.
        TForm1& form = newForm();
        showActive(form);
        const QString existing = path("existing.wmv");
        // Creates an empty existing.wmv; the temporary QFile closes it at the end of the
        // statement.
        QFile(existing).open(QIODevice::WriteOnly);
        QStringList seen;   // what the dialogs showed at their start

        // Load, confirmed: both paths; the dialog is application-modal and
        // placed on the screen by its rule.
        driver_->then([&](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            QVERIFY(d);
            QCOMPARE(d->windowModality(), Qt::ApplicationModal);
            QCOMPARE(d->fileMode(), QFileDialog::ExistingFile);
            const QRect screen = d->screen()->geometry();
            const QRect frame = d->frameGeometry();
            // Horizontally centred on the screen and placed one third down. Example: a 600 by 420
            // frame on a 1920 by 1080 screen at the origin is expected at (660, 220).
            QCOMPARE(frame.left(), screen.left() + (screen.width() - frame.width()) / 2);
            QCOMPARE(frame.top(), screen.top() + (screen.height() - frame.height()) / 3);
            typeName(d, clip_);
        });
        form.Button1->click();
        QCOMPARE(form.Edit1->text(), clip_);
        // A confirmed Load also fills Edit2 with the output path derived from the input.
        QCOMPARE(form.Edit2->text(), defaultOutputPath(clip_));

        // Save, confirmed with a name without extension: kept as typed.
        driver_->then([&](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            QCOMPARE(d->acceptMode(), QFileDialog::AcceptSave);
            // The first Save starts with no name, although Edit2 holds the derived path, as the
            // final comparison of seen shows.
            seen << startName(d);
            typeName(d, path("movie"));
        });
        form.Button2->click();
        QCOMPARE(form.Edit2->text(), path("movie"));
        QCOMPARE(form.Edit1->text(), clip_);

        // Save again: starts with its own last name, not Edit2's text; an
        // existing file is taken only after a Yes; a missing folder never.
        form.Edit2->setText("elsewhere.wmv");
        driver_->then([&](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            seen << startName(d);
            typeName(d, path("no such folder/out.wmv"));   // refused with a box
        });
        // Dismisses the refusal box for the missing folder, after which the dialog is expected to
        // be back for the next step.
        driver_->answer(QMessageBox::Ok);
        // Nor a FIFO (or device, or socket): the run would never replace it.
        mkfifo(QFile::encodeName(path("pipe.wmv")).constData(), 0666);
        driver_->then([&](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            QVERIFY(d);
            typeName(d, path("pipe.wmv"));
        });
        driver_->answer(QMessageBox::Ok);
        driver_->then([&](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            QVERIFY(d);
            typeName(d, existing);   // asks whether to replace it
        });
        // Refuses to replace the file, which leaves the dialog open with the name still typed.
        driver_->answer(QMessageBox::No);
        driver_->then([&](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            QVERIFY(d);   // still open after No
            // Return on the same name field asks the replace question again, and this time it is
            // answered Yes.
            QTest::keyClick(d->findChild<QLineEdit*>("fileNameEdit"), Qt::Key_Return);
        });
        driver_->answer(QMessageBox::Yes);
        form.Button2->click();
        // idle() confirms that every queued step was used, so no expected dialog or box was
        // skipped.
        QVERIFY(driver_->idle());
        // boxes holds the text of each box shown; exactly one of them is the FIFO refusal.
        QVERIFY2(driver_->boxes.filter("is not a regular file").size() == 1, qPrintable(driver_->boxes.join('\n')));
        QCOMPARE(form.Edit2->text(), existing);
        // The second Save started from the first Save's "movie", not from "elsewhere.wmv" set in
        // Edit2.
        QCOMPARE(seen, (QStringList{QString(), path("movie")}));

        // Load confirmed after Save: the default output path again.
        driver_->then([&](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            // Load starts from its own last chosen file.
            QCOMPARE(startName(d), clip_);
            typeName(d, clip2_);
        });
        form.Button1->click();
        // Load replaces Edit2 with the derived path, overriding the earlier Save.
        QCOMPARE(form.Edit2->text(), defaultOutputPath(clip2_));

        // Load refuses a missing file; cancelled, it empties Edit1 only.
        driver_->then([&](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            typeName(d, path("missing.avi"));
        });
        driver_->answer(QMessageBox::Ok);   // the dialog says the file is not there
        driver_->then([&](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            QVERIFY(d);   // still open: the file must exist
            d->reject();
        });
        // The missing file was refused, and the dialog was then cancelled.
        form.Button1->click();
        QVERIFY(form.Edit1->text().isEmpty());
        // Edit2 keeps the path derived from clip2_, so a cancelled Load clears Edit1 alone.
        QCOMPARE(form.Edit2->text(), defaultOutputPath(clip2_));

        // Save cancelled: empties Edit2 only.
        form.Edit1->setText(clip_);
        driver_->then([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
        form.Button2->click();
        // A cancelled Save clears Edit2 even though a path was there before.
        QVERIFY(form.Edit2->text().isEmpty());
        QCOMPARE(form.Edit1->text(), clip_);
        QVERIFY(unhandled_.isEmpty());
    }

    // ------------------------------------------------- Convert's refusals

    void convertRefuses_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("message");
        // An empty input leaves the name out and two spaces in the message. '@' in every column is
        // replaced by the test folder and a slash.
        QTest::newRow("empty input") << "" << "out.wmv" << "File  does not exist.";
        QTest::newRow("missing") << "@missing.avi" << "out.wmv" << "File @missing.avi does not exist.";
        // The test folder itself, with a trailing slash, counts as an input that does not exist.
        QTest::newRow("a folder") << "@" << "out.wmv" << "File @ does not exist.";
        QTest::newRow("output is the input") << "@same.wmv" << "@same.wmv"
                                             << "The output file @same.wmv is the input file itself. "
                                                "Choose another output file with Save.";
        // A different spelling that names the same file is still refused as the input itself.
        QTest::newRow("same file, other spelling") << "@same.wmv" << "@./same.wmv"
                                                   << "The output file @./same.wmv is the input file itself. "
                                                      "Choose another output file with Save.";
        QTest::newRow("output is a FIFO") << "@same.wmv" << "@pipe.wmv"
                                          << "The output @pipe.wmv is not a regular file (a device, FIFO or "
                                             "socket). Choose another output file with Save.";
    }
    void convertRefuses()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QFETCH(QString, message);
        const QString base = dir_.path() + '/';
        input.replace('@', base);
        output.replace('@', base);
        message.replace('@', base);
        // QFile::copy does not overwrite, and mkfifo fails on a name that exists, so rows after
        // the first reuse the same same.wmv and pipe.wmv unchanged.
        QFile::copy(clip_, base + "same.wmv");
        mkfifo(QFile::encodeName(base + "pipe.wmv").constData(), 0666);
        // The modification time is recorded as text to prove below that the refused run never
        // opened the file for writing.
        const QByteArray before = QFileInfo(base + "same.wmv").lastModified().toString().toUtf8();
        TForm1& form = newForm();
        form.Edit1->setText(input);
        form.Edit2->setText(output);
        // The window is never shown: the refusals do not depend on it being visible.
        form.Button3->click();
        // A refusal reaches the unhandled-exception handler with exactly this message, and no
        // message box is shown.
        QCOMPARE(unhandled_, QStringList{message});
        QVERIFY(driver_->boxes.isEmpty());
        QVERIFY(form.Button3->isEnabled());
        QVERIFY(!form.FilterGraph1->running());
        QCOMPARE(QFileInfo(base + "same.wmv").size(), QFileInfo(clip_).size());
        // Same size and same time: the input that was also named as output is untouched.
        QCOMPARE(QFileInfo(base + "same.wmv").lastModified().toString().toUtf8(), before);
    }

    // ----------------------------------------------------- error boxes

    void errorBoxes_data()
    {
        QTest::addColumn<QString>("renderAnswer");
        QTest::addColumn<QString>("convertAnswer");
        QTest::addColumn<int>("boxes");
        // The render error comes first. Yes passes it on and ends the handling, while No, Cancel,
        // Escape and the close button each lead on to the conversion error's box.
        QTest::addColumn<int>("reported");   // 0 none, 1 the render error, 2 the conversion error
        QTest::newRow("yes: reported") << "yes" << "" << 1 << 1;
        QTest::newRow("no, then no") << "no" << "no" << 2 << 0;
        QTest::newRow("cancel, then yes") << "cancel" << "yes" << 2 << 2;
        QTest::newRow("escape, then escape") << "escape" << "escape" << 2 << 0;
        QTest::newRow("close button, then cancel") << "close" << "cancel" << 2 << 0;
    }
    void errorBoxes()
    {
        QFETCH(QString, renderAnswer);
        QFETCH(QString, convertAnswer);
        QFETCH(int, boxes);
        QFETCH(int, reported);
        TForm1& form = newForm();
        // A text file as input makes rendering fail, which brings up the first box.
        form.Edit1->setText(notMedia_);
        form.Edit2->setText(path("notes.wmv"));
        QStringList messages;   // the error message each box ended with
        QList<QPoint> offCentre;
        // Queues one step for the next box. how and kind are copied into the step because it runs
        // after this lambda returns, while messages and offCentre are captured by reference and
        // outlive the click below.
        const auto answer = [&](const QString& how, RunErrorKind kind) {
            driver_->then([&, how, kind](QWidget* w) {
                auto* box = qobject_cast<QMessageBox*>(w);
                QVERIFY(box);
                QCOMPARE(box->windowTitle(), QString("Error"));
                QCOMPARE(box->icon(), QMessageBox::Critical);
                QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
                // Yes is the default, so Enter on a box would pass the error on.
                QCOMPARE(box->defaultButton(), box->button(QMessageBox::Yes));
                // Centred on the screen by the size it shows with (its text wrapped).
                const QRect screen = box->screen()->geometry();
                const QRect frame = box->frameGeometry();
                // The frame's offset from the exact screen centre; every box must record (0, 0).
                offCentre << QPoint(frame.left() - screen.left() - (screen.width() - frame.width()) / 2,
                                    frame.top() - screen.top() - (screen.height() - frame.height()) / 2);
                const QString prefix = boxText(kind, QString());
                QVERIFY(box->text().startsWith(prefix));
                QVERIFY(prefix.endsWith("codecs/filters.\r\n"));
                // The box text is the kind's lead text followed by the error message; mid keeps
                // the message alone.
                messages << box->text().mid(prefix.size());
                if (how == "escape")
                    QTest::keyClick(box, Qt::Key_Escape);
                else if (how == "close")
                    box->close();
                else
                    box->button(how == "yes" ? QMessageBox::Yes : how == "no" ? QMessageBox::No
                                                                                : QMessageBox::Cancel)
                        ->click();
            });
        };
        answer(renderAnswer, RunErrorKind::Render);
        if (!convertAnswer.isEmpty())
            answer(convertAnswer, RunErrorKind::Convert);
        form.Button3->click();
        QVERIFY(driver_->idle());
        QCOMPARE(driver_->boxes.size(), boxes);
        QCOMPARE(messages.size(), boxes);
        QVERIFY(!messages.first().isEmpty());
        // A list of as many zero offsets as there were boxes.
        QCOMPARE(offCentre, QList<QPoint>(boxes, QPoint(0, 0)));
        // reported is a one-based index into messages: 1 expects the render error, 2 the
        // conversion error, 0 nothing.
        QCOMPARE(unhandled_, reported ? QStringList{messages.at(reported - 1)} : QStringList());
        // No run started: Convert is usable again.
        QVERIFY(form.Button3->isEnabled());
        // Neither box leads to a run, so no output file is left behind.
        QVERIFY(!QFileInfo::exists(path("notes.wmv")));
    }

    // -------------------------------------------------------- full runs

    void fullRun()
    {
        TForm1& form = newForm();
        showActive(form);
        form.Edit1->setText(clip_);
        form.Edit2->setText(path("clip out.wmv"));
        // The third profile, 768, must end up as the writer's profile.
        form.RadioButton3->setChecked(true);
        QPoint barAtDone;   // value, maximum while "done" is up
        // The bar is read while the "done" box is still open, before it is dismissed.
        driver_->then([&](QWidget* w) {
            barAtDone = QPoint(form.DSTrackBar1->value(), form.DSTrackBar1->maximum());
            qobject_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click();
        });
        // The click returns while the run goes on; the "done" box comes later through the event
        // loop, which is why the waits below allow up to 60 s.
        form.Button3->click();
        QCOMPARE(form.ASFWriter1->Profile(), vantrel::media::wmp_V80_768Video);
        QVERIFY2(driver_->boxes.isEmpty(), qPrintable(driver_->boxes.join('\n')));
        QVERIFY(!form.Button3->isEnabled());
        // While converting, Convert is disabled and the bar's timer follows the graph.
        QVERIFY(form.DSTrackBar1->timerRunning());
        QTRY_VERIFY_WITH_TIMEOUT(driver_->idle(), 60000);
        // Each entry of boxes is the box's title and text joined by '|'.
        QCOMPARE(driver_->boxes, QStringList{TApplication::Title() + "|done"});
        QCOMPARE(barAtDone, QPoint(3, 3));   // at its end, however fast the run was
        QVERIFY(form.Button3->isEnabled());
        QVERIFY(form.isVisible());   // no arguments: the window stays
        const QString probed = testmedia::probe(path("clip out.wmv"));
        // The probe's text must name the ASF container and the WMV and WMA codecs the run writes.
        QVERIFY2(probed.contains("format_name=asf") && probed.contains("codec_name=wmv2") &&
                     probed.contains("codec_name=wmav2"),
                 qPrintable(probed));
        // The bar goes on following the graph: 3.5 s are 3 whole seconds.
        QTRY_COMPARE_WITH_TIMEOUT(form.DSTrackBar1->maximum(), 3, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(form.DSTrackBar1->value(), 3, 5000);

        // A second Convert converts the new input.
        form.Edit1->setText(clip2_);
        form.Edit2->setText(path("second.wmv"));
        // Dismisses the second run's "done" box, so boxes grows to two.
        driver_->answer(QMessageBox::Ok);
        form.Button3->click();
        QTRY_VERIFY_WITH_TIMEOUT(driver_->idle(), 60000);
        QCOMPARE(driver_->boxes.size(), 2);
        const double seconds = testmedia::probedDuration(path("second.wmv"));
        QVERIFY2(seconds > 2.0 && seconds < 3.0, qPrintable(QString::number(seconds)));   // 2.5 s, not 3.5
        QVERIFY(unhandled_.isEmpty());
    }

    // The abort is delivered by calling the window's graph-event handler directly, while the real
    // run started by Convert is still going.
    void abortedRun()
    {
        // A run that stops part way is an error: reported, Convert usable,
        // and no "done" when the graph's end comes after it.
        TForm1& form = newForm();
        form.Edit1->setText(clip_);
        form.Edit2->setText(path("aborted.wmv"));
        form.Button3->click();
        QVERIFY(!form.Button3->isEnabled());
        // No keeps the error from being passed on, so the handler returns normally.
        driver_->answer(QMessageBox::No);
        vantrel::media::GraphEvent abort;
        abort.code = vantrel::media::EC_ERRORABORT;
        abort.param1 = vantrel::media::E_VT_ABORTED;
        abort.text = "The disk is full";
        form.FilterGraph1DSEvent(form.FilterGraph1, abort);
        QVERIFY(driver_->idle());
        // The expected message comes from the same exception type, so the test does not depend on
        // how the code and text are worded.
        const QString message = QString::fromStdString(
            vantrel::media::EDirectShowException(vantrel::media::E_VT_ABORTED, "The disk is full").message());
        // One error box of the Convert kind, and no "done" box.
        QCOMPARE(driver_->boxes, QStringList{"Error|" + boxText(RunErrorKind::Convert, message)});
        QVERIFY(form.Button3->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!form.FilterGraph1->running(), 60000);
        form.FilterGraph1->handleEvents();   // the graph's own end, delivered now
        // The graph's end arriving after the abort adds no "done" box.
        QCOMPARE(driver_->boxes.size(), 1);

        // Yes passes the error on.
        form.Edit2->setText(path("aborted again.wmv"));
        form.Button3->click();
        driver_->answer(QMessageBox::Yes);
        try {
            // With Yes queued, the handler rethrows the error out of this call, and the catch
            // checks the text and code it carries.
            form.FilterGraph1DSEvent(form.FilterGraph1, abort);
            QFAIL("the error was not passed on");
        } catch (const vantrel::media::EDirectShowException& e) {
            QCOMPARE(QString(e.what()), message);
            QCOMPARE(e.code(), vantrel::media::E_VT_ABORTED);
        }
        QVERIFY(form.Button3->isEnabled());
    }

    void trackBarAtDone_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::newRow("whole seconds") << 2.0;
        // For 0.6 s the whole seconds are 0, so the bar is expected at 0 of 0.
        QTest::newRow("under a second") << 0.6;
    }
    void trackBarAtDone()
    {
        // The last packet lies a frame before the end: the bar still stands
        // at its end when "done" shows, also when no tick came in between.
        QFETCH(double, seconds);
        const QString clip = testmedia::makeClip(path(QString("at done %1.mp4").arg(seconds)), seconds);
        QVERIFY(!clip.isEmpty());
        TForm1& form = newForm();
        form.Edit1->setText(clip);
        form.Edit2->setText(path("at done.wmv"));
        QPoint barAtDone(-1, -1);
        driver_->then([&](QWidget* w) {
            barAtDone = QPoint(form.DSTrackBar1->value(), form.DSTrackBar1->maximum());
            qobject_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click();
        });
        form.Button3->click();
        QTRY_VERIFY_WITH_TIMEOUT(driver_->idle(), 60000);
        // int() truncates: 2.0 gives 2 and 0.6 gives 0.
        const int whole = int(seconds);
        QCOMPARE(barAtDone, QPoint(whole, whole));
        // A later tick must not move the bar back from its end.
        form.DSTrackBar1->followGraph();   // and the next tick keeps it there
        QCOMPARE(form.DSTrackBar1->value(), whole);
    }

    // ----------------------------------------------------- drag and drop

    void dropFile_data()
    {
        QTest::addColumn<QString>("dropped");   // '@' is the test folder; '|' separates items
        QTest::addColumn<bool>("taken");
        QTest::newRow("a file") << "@clip.mp4" << true;
        QTest::newRow("a folder, then a file") << "@|@clip.mp4" << true;
        QTest::newRow("a folder") << "@" << false;
        QTest::newRow("a missing file") << "@missing.avi" << false;
        // A URL with a network scheme is not a local file and is refused.
        QTest::newRow("not a local file") << "https://example.com/clip.mp4" << false;
    }
    void dropFile()
    {
        QFETCH(QString, dropped);
        QFETCH(bool, taken);
        TForm1& form = newForm();
        showActive(form);
        form.Edit1->setText("before.avi");
        form.Edit2->setText("chosen.wmv");
        QList<QUrl> urls;
        for (QString item : dropped.split('|')) {
            item.replace('@', dir_.path() + '/');
            // Items with a scheme stay URLs; the others become local-file URLs.
            urls << (item.contains("://") ? QUrl(item) : QUrl::fromLocalFile(item));
        }
        QMimeData data;
        data.setUrls(urls);
        const QPoint at = form.Edit1->geometry().center();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, {});
        // The enter event is sent to the window itself, since the path boxes do not accept drops.
        // A folder listed before a file does not stop the file from being taken.
        QApplication::sendEvent(&form, &enter);
        QCOMPARE(enter.isAccepted(), taken);
        if (!taken) {
            QCOMPARE(form.Edit1->text(), QString("before.avi"));
            return;
        }
        // An accepted drag settles on Copy among the offered actions.
        QCOMPARE(enter.dropAction(), Qt::CopyAction);
        QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(&form, &drop);
        QVERIFY(drop.isAccepted());
        // As Load with that file: both paths, and the open dialog starts there.
        QCOMPARE(form.Edit1->text(), clip_);
        QCOMPARE(form.Edit2->text(), defaultOutputPath(clip_));
        QString dialogStart;
        driver_->then([&](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            dialogStart = startName(d);
            d->reject();
        });
        form.Button1->click();
        // After the drop, Load's dialog starts at the dropped file, as after a confirmed Load.
        QCOMPARE(dialogStart, clip_);
        QVERIFY(!form.Edit1->acceptDrops() && !form.Edit2->acceptDrops());   // dropped on them, it reaches the window
    }

    // ------------------------------------------------- the default button

    void defaultButton_data()
    {
        // A focused Load or Save button becomes the drawn default; with the focus anywhere else,
        // Convert is.
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QString>("drawnDefault");
        QTest::newRow("Edit1") << "Edit1" << "Button3";
        QTest::newRow("Load") << "Button1" << "Button1";
        QTest::newRow("Save") << "Button2" << "Button2";
        QTest::newRow("Convert") << "Button3" << "Button3";
        QTest::newRow("a radio button") << "RadioButton1" << "Button3";
    }
    void defaultButton()
    {
        // Only the button that Enter clicks looks like the default one.
        QFETCH(QString, focus);
        QFETCH(QString, drawnDefault);
        TForm1& form = newForm();
        showActive(form);
        form.Button1->setFocus();   // from elsewhere, so that the focus moves
        // FindComponent gives the control named in the row, which then takes the focus from Load.
        qobject_cast<QWidget*>(form.FindComponent(focus))->setFocus();
        QStringList drawn;
        for (QPushButton* b : {form.Button1, form.Button2, form.Button3})
            if (b->isDefault())
                drawn << b->objectName();
        // Exactly one button may look like the default.
        QCOMPARE(drawn, QStringList{drawnDefault});
    }

    // ------------------------------------------------------ file dialogs

    void dialogStartFolder_data()
    {
        QTest::addColumn<QString>("lastName");
        // An empty last name starts in the working folder. The folder of an existing last name is
        // used. A folder that is gone, or anything under /proc, /sys or /dev, falls back to home.
        QTest::addColumn<QString>("folder");   // '~' home, '.' the working folder, '@' the test folder
        QTest::newRow("first time") << "" << ".";
        QTest::newRow("beside the last name") << "@clip.mp4" << "@";
        QTest::newRow("a folder that is gone") << "@gone/x.wmv" << "~";
        QTest::newRow("/proc") << "/proc/vantrel.wmv" << "~";
        QTest::newRow("/proc/self") << "/proc/self/x" << "~";
        QTest::newRow("/sys") << "/sys/kernel/x" << "~";
        QTest::newRow("/dev") << "/dev/null" << "~";
    }
    void dialogStartFolder()
    {
        QFETCH(QString, lastName);
        QFETCH(QString, folder);
        lastName.replace('@', dir_.path() + '/');
        // '@' stands for the test folder without a trailing slash, which is how the folder of a
        // name in it is compared.
        folder = folder == "~" ? QDir::homePath() : folder == "." ? QDir::currentPath() : dir_.path();
        QCOMPARE(fileDialogStartFolder(lastName), folder);
    }

    void dialogsKeepNoSettingsAndReadNoFiles()
    {
        // After a Save into /proc, Load opens elsewhere; a dialog shown in
        // /proc lists it without reading its files; no settings file is left.
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        // Guards that main pointed the settings folder into the temporary area, so the emptiness
        // check below looks at a folder of the test's own.
        QVERIFY(config.startsWith(QDir::tempPath()));
        TForm1& form = newForm();
        showActive(form);
        driver_->then([&](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            d->setDirectory("/proc");   // browsed there
            // After browsing to /proc, a bare name is taken relative to that folder, as the next
            // check shows.
            typeName(d, "vantrel-test.wmv");
        });
        form.Button2->click();
        QCOMPARE(form.Edit2->text(), QString("/proc/vantrel-test.wmv"));

        // A file named without extension whose bytes make a PNG picture.
        const QString disguised = path("picture");
        QFile png(disguised);
        QVERIFY(png.open(QIODevice::WriteOnly));
        png.write(QByteArray::fromHex("89504e470d0a1a0a0000000d49484452"));
        png.close();
        QString loadStart, typeShown;
        driver_->then([&](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            loadStart = d->directory().absolutePath();
            // The type text the dialog would show for the file, which must come from its name and
            // not from its content.
            typeShown = d->iconProvider()->type(QFileInfo(disguised));
            d->setDirectory("/proc");
            // Gives the listing of /proc time to start before the dialog is cancelled.
            QTest::qWait(300);   // the listing of /proc is under way
            d->reject();
        });
        form.Button1->click();
        // The last Save was under /proc, yet Load must start somewhere else.
        QVERIFY(loadStart != "/proc");
        QVERIFY2(!typeShown.contains("PNG"), qPrintable(typeShown));
        // Destroying the window first means anything written on its destruction is already on disk
        // when the folder is checked.
        form_.reset();
        // The settings folder must hold nothing, hidden entries included.
        QVERIFY(QDir(config).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }

    // -------------------------------------------------------- track bar

    void trackBarTicks_data()
    {
        QTest::addColumn<bool>("longSource");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("ticks");
        QTest::newRow("3.5 s") << false << 3 << int(QSlider::TicksBelow);
        // A 3.5 s source gives a maximum of 3 with ticks; 10001 s gives its own maximum and no
        // ticks.
        QTest::newRow("10001 s") << true << 10001 << int(QSlider::NoTicks);
    }
    void trackBarTicks()
    {
        QFETCH(bool, longSource);
        QFETCH(int, maximum);
        QFETCH(int, ticks);
        // A graph, writer and bar are built by hand, without the window, and linked the way the
        // window links them.
        vantrel::media::TFilterGraph graph;
        vantrel::media::TASFWriter writer;
        writer.setFilterGraph(&graph);
        writer.setFileName(path("ticks.wmv").toStdString());
        graph.setActive(true);
        TDSTrackBar bar;
        bar.setFilterGraph(&graph);
        graph.RenderFile((longSource ? longClip_ : clip_).toStdString());
        // followGraph takes the rendered duration in whole seconds, so 3.5 s gives a maximum of 3.
        bar.followGraph();
        QCOMPARE(bar.maximum(), maximum);
        QCOMPARE(bar.value(), 0);
        QCOMPARE(int(bar.tickPosition()), ticks);
        bar.setMaximum(10);
        // Setting a small maximum by hand brings the ticks back, so the tick choice follows the
        // maximum.
        QCOMPARE(bar.tickPosition(), QSlider::TicksBelow);
    }

    void trackBarSeeking()
    {
        // The bar's seeks show in what the graph writes: a 6 s source whose
        // run starts at second 4 gives 2 s of output.
        using namespace vantrel::media;
        const QString six = testmedia::makeClip(path("six.mp4"), 6);
        TFilterGraph graph;
        TASFWriter writer;
        writer.setFilterGraph(&graph);
        graph.setActive(true);
        bool complete = false;
        // Set when the graph reports completion; run polls handleEvents until it turns true.
        graph.OnGraphComplete = [&](TFilterGraph*, HRESULT, void*) { complete = true; };
        TDSTrackBar bar;
        bar.setFilterGraph(&graph);
        // The bar's design size in the window, shown so that mouse positions map onto its range.
        bar.resize(217, 33);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        // Three quarters along and halfway down, well to the right of a thumb standing at 0.
        const QPoint right(bar.width() * 3 / 4, bar.height() / 2);

        const auto render = [&](const QString& output) {
            writer.setFileName(output.toStdString());
            graph.RenderFile(six.toStdString());
            bar.followGraph();
            QCOMPARE(bar.maximum(), 6);
            QCOMPARE(bar.value(), 0);
        };
        // Returns the written file's duration in seconds, -1 when Play fails, and -2 when no
        // completion came within 60 s.
        const auto run = [&](const QString& output) -> double {
            complete = false;
            if (!graph.Play())
                return -1;
            QTest::qWaitFor([&] { graph.handleEvents(); return complete; }, 60000);
            return complete ? testmedia::probedDuration(output) : -2;
        };

        render(path("seek.wmv"));
        // Keys move the thumb without seeking.
        bar.setFocus();
        QTest::keyClick(&bar, Qt::Key_Right);
        QTest::keyClick(&bar, Qt::Key_PageUp);
        // Right moves one step and PageUp moves one page of 2: 0 + 1 + 2 = 3, with no seek made.
        QCOMPARE(bar.value(), 3);
        bar.followGraph();
        // Following the graph puts the thumb back at the graph's position, 0, which shows the keys
        // did not seek.
        QCOMPARE(bar.value(), 0);
        // While the left button is held the bar does not follow; a press
        // off the thumb moves it one page towards the pointer; the release
        // seeks to stop × position / maximum.
        QTest::mousePress(&bar, Qt::LeftButton, {}, right);
        // A press to the right of the thumb moves it one page: 0 + 2 = 2.
        QCOMPARE(bar.value(), 2);
        bar.setValue(4);
        bar.followGraph();
        // While the button is held, followGraph leaves the hand-set 4 in place.
        QCOMPARE(bar.value(), 4);
        // The release seeks to the stop time × 4 / 6, which is 4 s into the 6 s source, leaving
        // about 2 s to write.
        QTest::mouseRelease(&bar, Qt::LeftButton, {}, right);
        const double seeked = run(path("seek.wmv"));
        QVERIFY2(seeked > 1.5 && seeked < 2.7, qPrintable(QString::number(seeked)));

        // The clock change rewinds: the whole source is written.
        render(path("rewound.wmv"));
        QTest::mousePress(&bar, Qt::LeftButton, {}, right);
        bar.setValue(4);
        QTest::mouseRelease(&bar, Qt::LeftButton, {}, right);
        GraphEvent clock;
        clock.code = EC_CLOCK_CHANGED;
        // A clock change event, sent to the bar directly, rewinds the run to the start, so the
        // seek to 4 s is undone.
        bar.graphEvent(clock);
        const double rewound = run(path("rewound.wmv"));
        QVERIFY2(rewound > 5.5, qPrintable(QString::number(rewound)));

        // A bar of no length: a click seeks nowhere, and nothing breaks.
        render(path("unseeked.wmv"));
        bar.setMaximum(0);
        // With a maximum of 0 there is no position to seek to; the run must still write the whole
        // source.
        QTest::mouseClick(&bar, Qt::LeftButton, {}, right);
        const double whole = run(path("unseeked.wmv"));
        QVERIFY2(whole > 5.5, qPrintable(QString::number(whole)));
    }

    void trackBarWithoutTimers()
    {
        // A timer that cannot be started is refused with the system's words.
        QThread other;
        QTimer timer;
        timer.setInterval(1000);
        timer.moveToThread(&other);
        // Qt warns when a timer is started or stopped from a thread it does not belong to; both
        // warnings are expected, not failures.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("QObject::startTimer: Timers "));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("QObject::killTimer: Timers "));
        try {
            // Starting from this thread fails, and the helper must turn that into EOutOfResources.
            startTimerOrRaise(timer);
            QFAIL("no exception");
        } catch (const vantrel::EOutOfResources& e) {
            QCOMPARE(QString(e.what()), QString("Not enough timers available"));
        }
    }
};

int main(int argc, char** argv)
{
    // The window reads the process's arguments (its command line): it gets
    // none; the test's own options go to the test runner.
    int windowArgc = 1;
    // The file dialogs must leave nothing in the user's settings folder.
    QTemporaryDir config;
    // Set before the application is built, so the file dialogs' settings go to the temporary
    // folder, which dialogsKeepNoSettingsAndReadNoFiles checks stays empty.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication application(windowArgc, argv);
    FormTest test;
    // The test runner gets the real arguments, so Qt Test options such as a test function name
    // still work.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_form.moc"
