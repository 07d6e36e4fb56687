// The crash reporter's windows as the user meets them: the error box takes
// the width its report needs and stays on a 1280x1024 screen at every
// scale; coloured fields read well under light and dark palettes; the
// report keeps a fixed-pitch font; every control has a name and an access
// key, and the keyboard reaches every part; clicking the screenshot when no
// image program can be started beeps.
#include "crash/assistant/assistant.h"
#include "crash/assistant/form_dialog.h"
#include "crash/assistant/form_handler.h"
#include "crash/assistant/mnemonics.h"
#include "crash/boxes.h"
#include "crash/settings.h"

#include "../assistant/form_driver.h"

#include <QAccessible>
#include <QDir>
#include <QApplication>
#include <QFontDatabase>
#include <QJsonArray>
#include <QLabel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>

#include <atomic>

using namespace vantrel::crash;

namespace {

std::atomic<int> beeps{0};

// A call stack whose lines are `columns` characters long.
QString callStack(int columns)
{
    const QString frame = "#7  0x000055d1c0de in vantrel::ui::TForm1::Button3Click(QObject*) at unit1.cpp:345 ";
    QStringList lines{"frames"};
    for (int i = 0; i < 40; ++i)
        lines << frame.repeated(columns / frame.size() + 1).left(columns);
    return lines.join('\n');
}

// The desktop's dark scheme as Fusion users set it.
QPalette darkPalette()
{
    QPalette p;
    const QColor window(53, 53, 53), base(0x3d, 0x3d, 0x3d);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Disabled, QPalette::Text, Qt::gray);
    return p;
}

// Contrast of two colours as the accessibility guidelines define it.
double contrast(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        double sum = 0;
        const double weights[] = {0.2126, 0.7152, 0.0722};
        const double channels[] = {c.redF(), c.greenF(), c.blueF()};
        for (int i = 0; i < 3; ++i)
            sum += weights[i] * (channels[i] <= 0.04045 ? channels[i] / 12.92
                                                        : std::pow((channels[i] + 0.055) / 1.055, 2.4));
        return sum;
    };
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

std::unique_ptr<FormDialog> makeForm(const QString& name, AssistantContext& context)
{
    auto def = loadFormDefinition(name);
    if (!def)
        return nullptr;
    const QString onAction = def->onAction;
    auto form = std::make_unique<FormDialog>(std::move(*def), "Send Assistant", 1, 3);
    form->setHandler(makeFormHandler(onAction, context));
    return form;
}

// Controls of `window` that a screen reader cannot name: every part that
// takes the focus or acts, by its role and object name.
QStringList unnamedControls(QAccessibleInterface* a)
{
    QStringList unnamed;
    static const QList<QAccessible::Role> acting{QAccessible::Button, QAccessible::CheckBox, QAccessible::RadioButton,
                                                 QAccessible::EditableText, QAccessible::Slider,
                                                 QAccessible::PageTab, QAccessible::Graphic};
    if ((a->state().focusable || acting.contains(a->role())) && a->text(QAccessible::Name).trimmed().isEmpty())
        unnamed << QString("%1 %2").arg(a->role()).arg(a->object() ? a->object()->objectName() : QString());
    for (int i = 0; i < a->childCount(); ++i)
        if (QAccessibleInterface* child = a->child(i); child && !child->state().invisible)
            unnamed << unnamedControls(child);
    return unnamed;
}

QJsonArray rectJson(const QRect& r)
{
    return {r.x(), r.y(), r.width(), r.height()};
}

QRect jsonRect(const QJsonValue& v)
{
    const QJsonArray a = v.toArray();
    return QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
}

// The child's part of the geometry test (a process's scale is fixed for its
// life): shows the error box with a report of VT_COLUMNS-wide lines, and the
// screenshot form, and prints where they are.
int geometryChild(int argc, char** argv)
{
    QApplication app(argc, argv);
    const Settings settings = Settings::load(QCoreApplication::applicationFilePath());
    ErrorBox box(settings, {"general", "call stack"}, true);
    const int columns = qEnvironmentVariableIntValue("VT_COLUMNS");
    box.setSection("call stack", callStack(columns));
    // Under a window manager the frame comes some time after the window is
    // exposed, and the window may be placed again then: wait (within a
    // limit) for a framed window inside the area; the parent judges.
    const auto framed = [](QWidget& w) {
        (void)QTest::qWaitFor([&] {
            return w.frameGeometry() != w.geometry() && w.screen()->availableGeometry().contains(w.frameGeometry());
        }, 3000);
    };
    box.show();
    if (!QTest::qWaitForWindowExposed(&box))
        return 2;
    framed(box);
    box.findChild<QTabWidget*>()->setCurrentIndex(1);
    auto* page = box.findChild<QPlainTextEdit*>("call stack");
    QJsonObject out{{"area", rectJson(box.screen()->availableGeometry())},
                    {"box", rectJson(box.frameGeometry())},
                    {"viewport", page->viewport()->width()},
                    {"line", page->fontMetrics().horizontalAdvance(callStack(columns).section('\n', 1, 1))},
                    {"x", page->fontMetrics().horizontalAdvance('x')}};
    QSettings store(QDir::temp().filePath("vt-geometry-contact.conf"), QSettings::IniFormat);
    AssistantRequest r;
    r.name = "ShotAssistant";
    r.definitions = {"ShotAssistant|Screenshot|ScrShotForm"};
    r.screenshot = QImage(1280, 1024, QImage::Format_RGB32);
    r.screenshot.fill(Qt::darkCyan);
    r.tempDir = QDir::temp().filePath("vt-geometry");
    r.contactStore = &store;
    r.cache = makeFormCache();
    FormDriver driver({[&](FormDialog& f) {
        framed(f);
        out["form"] = rectJson(f.frameGeometry());
        f.reject();
    }});
    runAssistant(r);
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    return 0;
}

} // namespace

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
    void cleanup()
    {
        QApplication::setPalette(QApplication::style()->standardPalette());
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
    }

    // On a 1280x1024 screen at every scale, the box and the forms lie within
    // the available area, title bar included; the box shows its report's
    // lines whole where they fit, up to a readable width, and never takes
    // the whole screen for lines it cannot show whole anyway.
    void geometry_data()
    {
        QTest::addColumn<QString>("scale");
        QTest::addColumn<int>("columns");
        for (const char* scale : {"1", "1.5", "2"}) {
            QTest::addRow("scale %s, 100 columns", scale) << QString(scale) << 100;
            QTest::addRow("scale %s, 2000 columns", scale) << QString(scale) << 2000;
        }
    }
    void geometry()
    {
        QFETCH(QString, scale);
        QFETCH(int, columns);
        QTemporaryDir dir;
        QFile config(dir.filePath("screen.json"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1280, "height": 1024,
                                      "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        config.close();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // On a real X server (run under a window manager by
        // geometry_under_wm.sh) its 1280x1024 screen and frames; otherwise an
        // offscreen screen of that size.
        if (QGuiApplication::platformName() != "xcb")
            env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName());
        env.insert("QT_SCALE_FACTOR", scale);
        env.insert("VT_GEOMETRY_CHILD", "1");
        env.insert("VT_COLUMNS", QString::number(columns));
        env.insert("TMPDIR", dir.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAllStandardOutput();
        QCOMPARE(child.exitCode(), 0);
        const QJsonObject o = QJsonDocument::fromJson(output.trimmed().split('\n').last()).object();
        QVERIFY2(!o.isEmpty(), output.constData());
        const QRect area = jsonRect(o["area"]), box = jsonRect(o["box"]), form = jsonRect(o["form"]);
        QCOMPARE(area.size(), QSize(qRound(1280 / scale.toDouble()), qRound(1024 / scale.toDouble())));
        const auto where = [&](const QRect& r) {
            return QString("%1,%2 %3x%4 in %5x%6").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
                .arg(area.width()).arg(area.height()).toLatin1();
        };
        QVERIFY2(area.contains(box), where(box));
        QVERIFY2(area.contains(form), where(form));
        const int readable = std::min(o["line"].toInt(), 132 * o["x"].toInt());
        const bool roomForIt = readable + 60 < area.width();
        if (roomForIt) {
            QVERIFY2(o["viewport"].toInt() >= readable, where(box));
            QVERIFY2(box.width() < area.width(), where(box));
        } else {
            // As wide as the screen allows (before a window manager frames it,
            // the frame is an allowance of a few pixels).
            QVERIFY2(box.width() >= area.width() - 16, where(box));
        }
    }

    void fieldContrast_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("valid");
        for (bool dark : {false, true})
            for (const auto& [form, field] : {std::pair{"ContactForm", "NameEdit"}, {"ContactForm", "EmailEdit"},
                                              {"DetailsForm", "DetailsMemo"}})
                for (bool valid : {true, false})
                    QTest::addRow("%s, %s, %s", dark ? "dark" : "light", field, valid ? "valid" : "not valid")
                        << dark << QString(form) << QString(field) << valid;
    }
    void fieldContrast()
    {
        // Each colour keeps its meaning (its hue) and reads on the field's
        // own background, also when the palette changes under an open form.
        QFETCH(bool, dark);
        QFETCH(QString, form);
        QFETCH(QString, field);
        QFETCH(bool, valid);
        QSettings store(dir_.filePath("contact.conf"), QSettings::IniFormat);
        AssistantContext context;
        context.contactStore = &store;
        auto dialog = makeForm(form, context);
        QVERIFY(dialog);
        dialog->show();
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        dialog->setValid(field, valid);
        QWidget* w = dialog->itemWidget(field);
        const QColor expectedBase = dark ? QColor(0x3d, 0x3d, 0x3d) : QApplication::style()->standardPalette().color(QPalette::Base);
        QTRY_COMPARE(w->palette().color(QPalette::Base), expectedBase);   // the new palette arrives by event
        const QColor text = w->palette().color(QPalette::Text), base = w->palette().color(QPalette::Base);
        QVERIFY2(contrast(text, base) >= 4.5, qPrintable(QString("%1 on %2: %3:1").arg(text.name(), base.name())
                                                              .arg(contrast(text, base), 0, 'f', 2)));
        const QColor meaning(valid ? FormDialog::kValidColour : FormDialog::kInvalidColour);
        QVERIFY2(std::abs(text.hslHue() - meaning.hslHue()) <= 3, qPrintable(text.name()));
        if (!dark)
            QCOMPARE(text, meaning);   // the colours themselves where they read well
    }

    void reportFont_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("styleAfterwards");
        QTest::addColumn<QString>("styleSheet");
        QTest::newRow("Fusion") << false << false << "";
        QTest::newRow("Fusion, dark") << true << false << "";
        QTest::newRow("Fusion set on an open box, dark") << true << true << "";
        // Dark themes are often style sheets that set one font for all.
        const QString sheet = "QWidget { background: #353535; color: white; font-family: 'DejaVu Sans'; }";
        QTest::newRow("dark style sheet") << true << false << sheet;
        QTest::newRow("dark style sheet on an open box") << true << true << sheet;
    }
    void reportFont()
    {
        QFETCH(bool, dark);
        QFETCH(bool, styleAfterwards);
        QFETCH(QString, styleSheet);
        const QString before = QApplication::style()->name();
        const auto fusion = [dark, styleSheet] {
            QApplication::setStyle(QStyleFactory::create("Fusion"));
            QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
            qApp->setStyleSheet(styleSheet);
        };
        if (!styleAfterwards)
            fusion();
        {
            const Settings settings = Settings::load(QCoreApplication::applicationFilePath());
            ErrorBox box(settings, {"general", "call stack"}, true);
            box.setSection("call stack", callStack(80));
            box.show();
            QVERIFY(QTest::qWaitForWindowExposed(&box));
            if (styleAfterwards)
                fusion();
            for (auto* page : box.findChildren<QPlainTextEdit*>()) {
                const QFontMetrics metrics(page->document()->defaultFont());
                QVERIFY2(QFontInfo(page->document()->defaultFont()).fixedPitch(), qPrintable(page->font().family()));
                QCOMPARE(metrics.horizontalAdvance("iiii"), metrics.horizontalAdvance("WWWW"));
            }
        }
        qApp->setStyleSheet(QString());
        QApplication::setStyle(QStyleFactory::create(before));
    }

    // Every control of every window has a name for screen readers, and
    // every button and named field a key of its own, its caption shown as
    // it stands.
    void accessibility_data()
    {
        QTest::addColumn<QString>("window");
        QTest::newRow("error box") << "";
        QTest::newRow("contact form") << "ContactForm";
        QTest::newRow("details form") << "DetailsForm";
        QTest::newRow("screenshot form") << "ScrShotForm";
    }
    void accessibility()
    {
        QFETCH(QString, window);
        const Settings settings = Settings::load(QCoreApplication::applicationFilePath());
        QSettings store(dir_.filePath("contact.conf"), QSettings::IniFormat);
        AssistantContext context;
        context.contactStore = &store;
        context.screenshot = QImage(64, 48, QImage::Format_RGB32);
        context.tempDir = dir_.filePath("tmp");
        std::unique_ptr<QWidget> w;
        QStringList captions;
        if (window.isEmpty()) {
            w = std::make_unique<ErrorBox>(settings, QStringList{"general", "call stack"}, true);
            for (const char* t : {"SendBtnTxt", "ContinueBtnTxt", "RestartBtnTxt", "CloseBtnTxt"})
                captions << settings.text(t);
        } else {
            auto form = makeForm(window, context);
            QVERIFY(form);
            for (const auto& item : form->definition().items)
                if (!item.caption.isEmpty())
                    captions << item.caption;
            w = std::move(form);
        }
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w.get());
        QVERIFY(a);
        QCOMPARE(a->text(QAccessible::Name), w->windowTitle());
        const QStringList unnamed = unnamedControls(a);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));

        QStringList shownCaptions;
        QList<QKeySequence> keys;
        for (auto* b : w->findChildren<QAbstractButton*>()) {
            if (b->parentWidget() && qobject_cast<QTabBar*>(b->parentWidget()))
                continue;   // the tab bar's scroll arrows
            shownCaptions << withoutMnemonic(b->text());
            keys << QKeySequence::mnemonic(b->text());
        }
        for (auto* l : w->findChildren<QLabel*>()) {
            if (!l->buddy())
                continue;
            shownCaptions << withoutMnemonic(l->text());
            keys << QKeySequence::mnemonic(l->text());
            QCOMPARE(QAccessible::queryAccessibleInterface(l->buddy())->text(QAccessible::Name).isEmpty(), false);
        }
        for (const QString& c : shownCaptions)
            QVERIFY2(captions.contains(c), qPrintable(c));
        QVERIFY(!keys.contains(QKeySequence()));
        QCOMPARE(QSet<QKeySequence>(keys.begin(), keys.end()).size(), keys.size());
        w.reset();
    }

    // The keyboard reaches the report: Tab from the buttons to the tabs,
    // the arrows switch them, Tab again into the page; each button answers
    // its key.
    void errorBoxKeyboard()
    {
        const Settings settings = Settings::load(QCoreApplication::applicationFilePath());
        ErrorBox box(settings, {"general", "call stack", "modules"}, true);
        box.setSection("call stack", callStack(80));
        box.show();
        box.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&box));
        auto* tabs = box.findChild<QTabWidget*>();
        QCOMPARE(QApplication::focusWidget(), box.findChild<QPushButton*>("sendButton"));
        for (int i = 0; i < 8 && QApplication::focusWidget() != tabs->tabBar(); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), tabs->tabBar());
        QTest::keyClick(tabs->tabBar(), Qt::Key_Right);
        QCOMPARE(tabs->currentIndex(), 1);
        QTest::keyClick(tabs->tabBar(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), tabs->currentWidget());
        QSignalSpy copied(&box, &ErrorBox::copyPressed);
        QTest::keySequence(QApplication::focusWidget(), QKeySequence::Copy);   // nothing selected: the whole report
        QCOMPARE(copied.count(), 1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(tabs->currentIndex(), 2);

        QSignalSpy continued(&box, &ErrorBox::continuePressed);
        const auto* cont = box.findChild<QPushButton*>("continueButton");
        QTest::keyClick(&box, QKeySequence::mnemonic(cont->text())[0].key(), Qt::AltModifier);
        QTRY_COMPARE(continued.count(), 1);   // once the button comes up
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

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet("VT_GEOMETRY_CHILD"))
        return geometryChild(argc, argv);
    QApplication app(argc, argv);
    CrashWindowsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_crash_windows.moc"
