// The form engine on the three stored forms: what they hold, how the dialog
// lays them out, Tab, Escape, and Continue and colours as fields change.
#include "crash/assistant/form_definition.h"
#include "crash/assistant/form_dialog.h"
#include "crash/assistant/form_handler.h"
#include "form_driver.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace vantrel::crash;

namespace {

// Gives each kind the class name that definitions store it under, such as FormLabel; a value
// outside the enum falls through to an empty string.
QString kindName(ItemKind k)
{
    switch (k) {
    case ItemKind::Button: return "FormButton";
    case ItemKind::Label: return "FormLabel";
    case ItemKind::Edit: return "FormEdit";
    case ItemKind::CheckBox: return "FormCheckBox";
    case ItemKind::Image: return "FormImage";
    }
    return {};
}

// One line per item: name, kind and the settings that differ from an
// item's defaults, so that a table row reads like the form.
QString describe(const ItemDefinition& i)
{
    // For example, the contact form's address field reads "EmailEdit FormEdit lines=1 required
    // coloured >contact email(header)". Text and validity are added only when the text is set or
    // the field is invalid.
    QStringList parts{i.name, kindName(i.kind)};
    if (!i.caption.isEmpty())
        parts << '"' + i.caption + '"';
    if (!i.enabled)
        parts << "disabled";
    if (!i.visible)
        parts << "hidden";
    if (i.kind == ItemKind::Edit) {
        parts << QString("lines=%1").arg(i.lines) << (i.optional ? "optional" : "required");
        if (i.colored)
            parts << "coloured";
        if (!i.outputName.isEmpty())
            parts << '>' + i.outputName + (i.outputType == OutputType::OwnSection ? "(section)" : "(header)");
        if (!i.text.isEmpty() || !i.valid)
            parts << "text=" + i.text << (i.valid ? "valid" : "invalid");
    }
    if (i.kind == ItemKind::CheckBox) {
        parts << (i.checked ? "ticked" : "unticked");
        if (!i.outputName.isEmpty())
            parts << '>' + i.outputName;
    }
    // Images always list border, clickable, size and file, so an unsized image reads "0x0 file=".
    if (i.kind == ItemKind::Image)
        parts << (i.border ? "border" : "no border") << (i.clickable ? "clickable" : "still")
              << QString("%1x%2").arg(i.width).arg(i.height) << "file=" + i.file;
    // Zero spacing is left out.
    if (i.spacing)
        parts << QString("spacing=%1").arg(i.spacing);
    return parts.join(' ');
}

} // namespace

class TestFormEngine : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<QSettings> store_;
    AssistantContext context_;

    std::unique_ptr<FormDialog> makeForm(const QString& name, int step = 1, int count = 3)
    {
        // Returns null when no stored definition has that name.
        auto def = loadFormDefinition(name);
        if (!def)
            return nullptr;
        // Copied here because *def is moved into the dialog on the next line.
        const QString onAction = def->onAction;
        // step and count decide which numbered label is current and how many labels there are;
        // every form gets the title Send Assistant.
        auto form = std::make_unique<FormDialog>(std::move(*def), "Send Assistant", step, count);
        form->setHandler(makeFormHandler(onAction, context_));
        return form;
    }

private slots:
    void init()
    {
        // The store is cleared and the context rebuilt before every test, so handlers never see
        // contact data or a screenshot left by an earlier test.
        store_ = std::make_unique<QSettings>(dir_.filePath("contact.conf"), QSettings::IniFormat);
        store_->clear();
        context_ = AssistantContext{};
        context_.contactStore = store_.get();
        context_.tempDir = dir_.filePath("tmp");
        QImage shot(64, 48, QImage::Format_RGB32);
        shot.fill(Qt::blue);
        context_.screenshot = shot;
    }
    void cleanup() { QVERIFY(QApplication::topLevelWidgets().isEmpty()); }

    void storedForms_data()
    {
        QTest::addColumn<QString>("form");
        // The header joins className, message, minWidth, onAction, timer and activeControl with
        // '|', for example the screenshot form's timer of 250 and its active control ContinueBtn.
        QTest::addColumn<QString>("header");
        QTest::addColumn<QStringList>("items");
        // Every stored form lists its buttons first, in this order: Continue, Skip, Cancel.
        const QStringList buttons{R"(ContinueBtn FormButton "Continue")",
                                  R"(SkipBtn FormButton "Skip")",
                                  R"(CancelBtn FormButton "Cancel")"};
        // Marks only the Skip line as disabled; details is the one form that leaves Skip enabled.
        auto withSkip = [&](bool enabled) {
            QStringList b = buttons;
            if (!enabled)
                b[1] += " disabled";
            return b;
        };
        QTest::newRow("contact")
            << "ContactForm"
            << "TCRContactForm|Contact Information|0|CrashReporter.HandleContactForm|0|"
            << withSkip(false) + QStringList{
                   R"(Label1 FormLabel "your name:")",
                   "NameEdit FormEdit lines=1 optional coloured >contact name(header)",
                   R"(Label2 FormLabel "your email:")",
                   "EmailEdit FormEdit lines=1 required coloured >contact email(header)",
                   R"(MemCheck FormCheckBox "remember me" unticked)"};
        // An empty onAction means the details form names no handler action.
        QTest::newRow("details")
            << "DetailsForm" << "TCRDetailsForm|Error Details|0||0|"
            << withSkip(true) + QStringList{
                   R"(Label1 FormLabel "in which situation did the error occur?")",
                   "DetailsMemo FormEdit lines=9 required coloured >error details(section)"};
        QTest::newRow("screenshot")
            << "ScrShotForm"
            << "TCRScrShotForm|Screenshot Configuration|0|CrashReporter.HandleScreenshotForm|250|ContinueBtn"
            << withSkip(false) + QStringList{
                   R"(AttachCheck FormCheckBox "attach a screenshot to the bug report" ticked)",
                   "ScrShotImg FormImage border clickable 0x0 file=",
                   R"x(Label1 FormLabel "(click to edit image)")x"};
    }
    void storedForms()
    {
        QFETCH(QString, form);
        QFETCH(QString, header);
        QFETCH(QStringList, items);
        const auto def = loadFormDefinition(form);
        QVERIFY(def);
        QCOMPARE(def->name, form);
        // Joining the header fields lets one comparison show every mismatch at once.
        QCOMPARE(QStringList({def->className, def->message, QString::number(def->minWidth), def->onAction,
                              QString::number(def->timer), def->activeControl}).join('|'),
                 header);
        QStringList got;
        for (const auto& i : def->items)
            got << describe(i);
        // Item order is compared as well, since it is the stored order.
        QCOMPARE(got, items);
    }

    void badDefinitions_data()
    {
        QTest::addColumn<QByteArray>("json");
        // Each row fails for one reason: text that is not JSON, an object without a name, an item
        // of an unknown class, and two items whose names differ only in case.
        QTest::newRow("not json") << QByteArray("object ContactForm: TCRContactForm");
        QTest::newRow("no name") << QByteArray(R"({"class":"TCRX","items":[]})");
        QTest::newRow("unknown kind")
            << QByteArray(R"({"object":"F","items":[{"object":"A","class":"FormSlider"}]})");
        QTest::newRow("item twice")
            << QByteArray(R"({"object":"F","items":[{"object":"A","class":"FormLabel"},{"object":"a","class":"FormLabel"}]})");
    }
    void badDefinitions()
    {
        QFETCH(QByteArray, json);
        QString error;
        // A failure must come with a message in error.
        QVERIFY(!parseFormDefinition(json, &error));
        QVERIFY(!error.isEmpty());
        // A name with no stored form gives nothing as well.
        QVERIFY(!loadFormDefinition("NoSuchForm"));
    }

    // Layout, heading and the buttons' first states as the user first sees
    // each form.
    void dialog_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("buttons");   // Skip, Continue, Cancel: e = enabled, d = disabled
        // The contact form starts with Skip and Continue disabled because the required address is
        // empty. The details form enables Skip, and the screenshot form can continue at once.
        QTest::newRow("contact") << "ContactForm" << 1 << "Contact Information" << "dde";
        QTest::newRow("details") << "DetailsForm" << 2 << "Error Details" << "ede";
        QTest::newRow("screenshot") << "ScrShotForm" << 3 << "Screenshot Configuration" << "dee";
    }
    void dialog()
    {
        QFETCH(QString, form);
        QFETCH(int, step);
        QFETCH(QString, message);
        QFETCH(QString, buttons);
        auto dlg = makeForm(form, step, 3);
        QVERIFY(dlg);
        dlg->show();
        // Positions are read only after the window is exposed, once its layout has been applied.
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        QCOMPARE(dlg->windowTitle(), "Send Assistant");
        QCOMPARE(dlg->findChild<QLabel*>("FormMessage")->text(), message);
        // Step labels are numbered 1 to count, and only the label of this step has current set;
        // none exists beyond count.
        for (int i = 1; i <= 3; ++i) {
            auto* number = dlg->findChild<QLabel*>(QString("Step%1").arg(i));
            QVERIFY(number);
            QCOMPARE(number->text(), QString::number(i));
            QCOMPARE(number->property("current").toBool(), i == step);
        }
        QVERIFY(!dlg->findChild<QLabel*>("Step4"));

        auto* skip = dlg->button("SkipBtn");
        auto* cont = dlg->button("ContinueBtn");
        auto* cancel = dlg->button("CancelBtn");
        QString states;
        for (auto* b : {skip, cont, cancel})
            states += b->isEnabled() ? 'e' : 'd';
        QCOMPARE(states, buttons);
        // As shown; each with its access key, the same on every form.
        QCOMPARE(skip->text(), "&Skip");
        QCOMPARE(cont->text(), "&Continue");
        QCOMPARE(cancel->text(), "C&ancel");

        // Heading above the items, items top to bottom in stored order, the
        // button row below them: Skip left, then Continue, then Cancel.
        auto top = [&](QWidget* w) { return w->mapTo(dlg.get(), QPoint(0, 0)).y(); };
        auto left = [&](QWidget* w) { return w->mapTo(dlg.get(), QPoint(0, 0)).x(); };
        int lastTop = top(dlg->findChild<QLabel*>("FormMessage"));
        for (const auto& item : dlg->definition().items) {
            // Buttons live in the row below the items and are checked separately.
            if (item.kind == ItemKind::Button)
                continue;
            QWidget* w = dlg->itemWidget(item.name);
            QVERIFY(w->isVisible());
            // Each item must sit strictly lower than the one before it, starting from the heading.
            QVERIFY2(top(w) > lastTop, qPrintable(item.name));
            lastTop = top(w);
        }
        for (auto* b : {skip, cont, cancel})
            QVERIFY(top(b) > lastTop);
        QVERIFY(left(skip) < left(cont));
        QVERIFY(left(cont) < left(cancel));
        // Skip sits in the left third and Continue beyond it.
        QVERIFY(left(skip) < dlg->width() / 3);
        QVERIFY(left(cont) > dlg->width() / 3);
        // Continue is the default button whenever it can be pressed.
        QVERIFY(cont->isDefault() || !cont->isEnabled());
    }

    void tabOrder_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QStringList>("order");   // from the first item, Tab by Tab, back to it
        // Disabled buttons take no focus. On the contact form Continue and Skip are passed over,
        // on the details form Continue, and on the screenshot form Skip.
        QTest::newRow("contact") << "ContactForm"
                                 << QStringList{"NameEdit", "EmailEdit", "MemCheck", "CancelBtn", "NameEdit"};
        QTest::newRow("details") << "DetailsForm"
                                 << QStringList{"DetailsMemo", "SkipBtn", "CancelBtn", "DetailsMemo"};
        QTest::newRow("screenshot")
            << "ScrShotForm"
            << QStringList{"AttachCheck", "ScrShotImg", "ContinueBtn", "CancelBtn", "AttachCheck"};
    }
    void tabOrder()
    {
        QFETCH(QString, form);
        QFETCH(QStringList, order);
        auto dlg = makeForm(form);
        dlg->show();
        // Focus and Tab need an active window, so the test waits for activation before it starts.
        dlg->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        dlg->itemWidget(order.first())->setFocus();
        QStringList forward{QApplication::focusWidget()->objectName()};
        for (int i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            forward << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(forward, order);
        QStringList backward{QApplication::focusWidget()->objectName()};
        // Backtab starts from where the forward walk ended; once reversed, the walk must give the
        // same order.
        for (int i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            backward << QApplication::focusWidget()->objectName();
        }
        std::reverse(backward.begin(), backward.end());
        QCOMPARE(backward, order);
    }

    // Escape cancels while Cancel is enabled and does nothing otherwise;
    // closing the window always cancels.
    void escapeAndClose_data()
    {
        QTest::addColumn<bool>("cancelEnabled");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("expected");
        QTest::newRow("escape") << true << "escape" << int(FormResult::Cancelled);
        QTest::newRow("escape in a field") << true << "escape-field" << int(FormResult::Cancelled);
        QTest::newRow("escape, cancel disabled") << false << "escape" << int(FormResult::Completed);
        QTest::newRow("window closed") << true << "close" << int(FormResult::Cancelled);
        QTest::newRow("window closed, cancel disabled") << false << "close" << int(FormResult::Cancelled);
    }
    void escapeAndClose()
    {
        QFETCH(bool, cancelEnabled);
        QFETCH(QString, how);
        QFETCH(int, expected);
        // A minimal form whose Cancel is enabled or disabled per row, with one edit field to send
        // Escape to.
        const QByteArray json = QByteArray(R"({"object":"F","properties":{"Message":"m"},"items":[
            {"object":"ContinueBtn","class":"FormButton","properties":{"Caption":"Continue"}},
            {"object":"SkipBtn","class":"FormButton","properties":{"Caption":"Skip"}},
            {"object":"CancelBtn","class":"FormButton","properties":{"Caption":"Cancel","Enabled":)")
                                + (cancelEnabled ? "true" : "false") + R"(}},
            {"object":"Edit","class":"FormEdit"}]})";
        auto def = parseFormDefinition(json);
        QVERIFY(def);
        // One step out of one, titled t.
        FormDialog dlg(*def, "t", 1, 1);
        // The driver's step runs inside dlg.run(), which returns the form's result once the dialog
        // ends.
        FormDriver driver({[&](FormDialog& f) {
            if (how == "close") {
                f.close();
                return;
            }
            // Escape goes either to the dialog itself or to the field, and the field must pass it
            // on with the same effect.
            QTest::keyClick(how == "escape" ? static_cast<QWidget*>(&f) : f.itemWidget("Edit"), Qt::Key_Escape);
            // If the dialog is still visible, Escape did nothing, which is allowed only when
            // Cancel is disabled; Continue then ends the run as Completed.
            if (f.isVisible()) {
                QVERIFY(!cancelEnabled);
                QTest::mouseClick(f.button("ContinueBtn"), Qt::LeftButton);
            }
        }});
        QCOMPARE(int(dlg.run()), expected);
        // A step that left the dialog up would have been rejected by the driver, setting stuck.
        QVERIFY(!driver.stuck());
    }

    // Continue follows the required fields; coloured text follows validity.
    void continueAndColours_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("continueEnabled");
        QTest::addColumn<bool>("valid");
        // An untouched field keeps its stored validity (valid) but is empty.
        QTest::newRow("contact: nothing") << "ContactForm" << "" << "EmailEdit" << "" << false << true;
        QTest::newRow("contact: name alone") << "ContactForm" << "Ann" << "EmailEdit" << "" << false << true;
        // With no dot in the domain, the address is invalid, so Continue stays off and the text
        // turns the invalid colour.
        QTest::newRow("contact: address without dot") << "ContactForm" << "" << "EmailEdit" << "ann@example" << false << false;
        QTest::newRow("contact: good address") << "ContactForm" << "" << "EmailEdit" << "ann@example.com" << true << true;
        QTest::newRow("contact: name and address") << "ContactForm" << "Ann" << "EmailEdit" << "a.b@c.de" << true << true;
        // A dot directly after the at sign, a second at sign and a blank each make the address
        // invalid.
        QTest::newRow("contact: dot after at") << "ContactForm" << "Ann" << "EmailEdit" << "ann@.example.com" << false << false;
        QTest::newRow("contact: second at") << "ContactForm" << "" << "EmailEdit" << "a@b@c.de" << false << false;
        QTest::newRow("contact: blank") << "ContactForm" << "" << "EmailEdit" << "a b@c.de" << false << false;
        QTest::newRow("details: empty") << "DetailsForm" << "" << "DetailsMemo" << "" << false << true;
        // Any text in the details memo, line breaks included, is valid and enables Continue.
        QTest::newRow("details: text") << "DetailsForm" << "" << "DetailsMemo" << "clicked\nConvert" << true << true;
    }
    void continueAndColours()
    {
        QFETCH(QString, form);
        QFETCH(QString, name);
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(bool, continueEnabled);
        QFETCH(bool, valid);
        auto dlg = makeForm(form);
        // Both forms start with their required field empty.
        QVERIFY(!dlg->button("ContinueBtn")->isEnabled());
        if (!name.isEmpty())
            QTest::keyClicks(dlg->itemWidget("NameEdit"), name);
        // Typed key by key, and the engine checks after every change; the
        // step before the last character must not have left stale state.
        QWidget* w = dlg->itemWidget(field);
        // A newline becomes the Return key, which in the multi-line memo adds the line break that
        // the text comparison below expects.
        for (const QChar c : text) {
            if (c == '\n')
                QTest::keyClick(w, Qt::Key_Return);
            else
                QTest::keyClicks(w, QString(c));
        }
        QCOMPARE(dlg->text(field), text);
        QCOMPARE(dlg->button("ContinueBtn")->isEnabled(), continueEnabled);
        QCOMPARE(dlg->isValid(field), valid);
        // The field's text colour, compared with the dialog's two colour constants.
        const QRgb colour = w->palette().color(QPalette::Text).rgb();
        QCOMPARE(colour, valid ? FormDialog::kValidColour : FormDialog::kInvalidColour);
        if (!name.isEmpty())   // the name is optional and never judged
            QCOMPARE(dlg->itemWidget("NameEdit")->palette().color(QPalette::Text).rgb(),
                     FormDialog::kValidColour);
    }
};

QTEST_MAIN(TestFormEngine)
#include "tst_form_engine.moc"
