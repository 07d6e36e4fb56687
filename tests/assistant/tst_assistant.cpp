// Whole assistant runs as the send action starts them: the forms in turn,
// the entries that a completed run gives the report, cancelling, the error
// box, remembered contact data and the per-error cache.
#include "crash/assistant/assistant.h"
#include "crash/assistant/form_dialog.h"
#include "form_driver.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace vantrel::crash;
using Entries = std::vector<std::pair<std::string, std::string>>;

namespace {

// Each definition reads name|title|forms in order. So SendAssistant gives ContactForm, DetailsForm
// and ScrShotForm under the title Send Assistant.
const QStringList kDefinitions{
    "SendAssistant|Send Assistant|ContactForm|DetailsForm|ScrShotForm",
    "SaveAssistant|Save Assistant|ContactForm|DetailsForm",
    "PrintAssistant|Print Assistant|ContactForm|DetailsForm",
};

// Types `text` key by key; a line break is the Return key.
void type(QWidget* w, const QString& text)
{
    // Return is pressed before every line but the first, so "a\nb" types a, Return, b, and no
    // Return follows the last line.
    const QStringList lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            QTest::keyClick(w, Qt::Key_Return);
        QTest::keyClicks(w, lines[i]);
    }
}

void click(FormDialog& f, const char* button)
{
    // When the button is missing or disabled, QVERIFY2 returns from click and fails the test with
    // the button's name instead of clicking.
    QPushButton* b = f.button(button);
    QVERIFY2(b && b->isEnabled(), button);
    QTest::mouseClick(b, Qt::LeftButton);
}

// The contact form filled in and left with Continue (by Enter in the address
// field, as a user would).
FormDriver::Step contact(const QString& name, const QString& email, bool remember = false)
{
    // The texts are captured by value because the step runs later, from the driver's timer inside
    // the assistant's loop. The form being hidden after Enter is what shows that Continue took
    // effect.
    return [=](FormDialog& f) {
        QTest::keyClicks(f.itemWidget("NameEdit"), name);
        QTest::keyClicks(f.itemWidget("EmailEdit"), email);
        if (remember)
            QTest::mouseClick(f.itemWidget("MemCheck"), Qt::LeftButton, {}, QPoint(5, 5));
        QTest::keyClick(f.itemWidget("EmailEdit"), Qt::Key_Return);
        QVERIFY(!f.isVisible());
    };
}

FormDriver::Step details(const QString& text)
{
    // An empty text chooses Skip, so no error details entry is made; otherwise the text is typed
    // line by line and Continue is pressed.
    return [=](FormDialog& f) {
        if (text.isEmpty())
            return click(f, "SkipBtn");
        type(f.itemWidget("DetailsMemo"), text);
        click(f, "ContinueBtn");
    };
}

// A stand-in for the error box: a top-most window on screen.
struct ErrorBox : QWidget {
    ErrorBox()
    {
        // The box is made top-most and shown on construction, so a test only needs to hand its
        // address to the request as errorBox.
        setWindowFlag(Qt::WindowStaysOnTopHint);
        show();
    }
    bool onTop() const
    {
        // Both the native window's flags and the widget's own flags must carry the hint, so a
        // change made to only one of them counts as not top-most.
        return windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint)
               && windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    }
    // The state every run must leave the box in: enabled, visible and top-most again.
    bool asBefore() const { return isEnabled() && isVisible() && onTop(); }
};

FormDriver::Step press(const char* button)
{
    return [=](FormDialog& f) { click(f, button); };
}

// One assistant run, its forms driven by `steps`, one step per form shown.
struct Run {
    AssistantResult result;
    QStringList seen;    // the forms shown, by name
    bool asPlanned;      // every step ran and no form was left hanging
};

Run drive(const AssistantRequest& request, std::vector<FormDriver::Step> steps)
{
    // The count is taken before the steps are moved into the driver.
    const size_t planned = steps.size();
    // The driver exists before runAssistant is called, so its timer fires inside the assistant's
    // modal loops. The driver and its timer end with drive.
    FormDriver driver(std::move(steps));
    Run run;
    run.result = runAssistant(request);
    run.seen = driver.seen();
    // A run with fewer forms than steps leaves stepsRun short, and one with more forms makes the
    // driver reject the extra form and set stuck. Either makes asPlanned false.
    run.asPlanned = !driver.stuck() && size_t(driver.stepsRun()) == planned;
    return run;
}

} // namespace

class TestAssistant : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<QSettings> store_;
    QImage shot_;

    // Each call gets a fresh cache unless one is passed, so separate sends count as different
    // errors; passing the same cache repeats one error.
    AssistantRequest request(std::shared_ptr<FormCache> cache = makeFormCache())
    {
        AssistantRequest r;
        r.name = "SendAssistant";
        r.definitions = kDefinitions;
        r.screenshot = shot_;
        r.tempDir = dir_.filePath("tmp");
        r.contactStore = store_.get();
        r.cache = std::move(cache);
        return r;
    }

private slots:
    void initTestCase()
    {
        // A non-null screenshot is what gives the send assistant its third form;
        // noScreenshotGivesTwoForms sets a null one.
        shot_ = QImage(64, 48, QImage::Format_RGB32);
        shot_.fill(Qt::blue);
    }
    void init()
    {
        // The store is cleared and synced before every test, so contact data remembered by one
        // test never fills the forms of the next.
        store_ = std::make_unique<QSettings>(dir_.filePath("contact.conf"), QSettings::IniFormat);
        store_->clear();
        store_->sync();
    }
    // Every dialog, and the ErrorBox that is a local of the test function, must be gone once a
    // test returns.
    void cleanup() { QVERIFY(QApplication::topLevelWidgets().isEmpty()); }

    void findsAssistantByName_data()
    {
        QTest::addColumn<QStringList>("definitions");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");   // empty: none found
        QTest::addColumn<QStringList>("forms");
        QTest::newRow("send") << kDefinitions << "SendAssistant" << "Send Assistant"
                              << QStringList{"ContactForm", "DetailsForm", "ScrShotForm"};
        QTest::newRow("case ignored") << kDefinitions << "PRINTassistant" << "Print Assistant"
                                      << QStringList{"ContactForm", "DetailsForm"};
        QTest::newRow("unknown") << kDefinitions << "MailAssistant" << "" << QStringList{};
        // The empty second setting ends the search, so B, defined after it, is not found.
        QTest::newRow("stops at an empty setting")
            << QStringList{"A|a|ContactForm", "", "B|b|DetailsForm"} << "B" << "" << QStringList{};
    }
    void findsAssistantByName()
    {
        QFETCH(QStringList, definitions);
        QFETCH(QString, name);
        QFETCH(QString, title);
        QFETCH(QStringList, forms);
        // An empty expected title stands for no match, so has_value must be false and the other
        // columns go unchecked.
        const auto found = findAssistant(name, definitions);
        QCOMPARE(found.has_value(), !title.isEmpty());
        if (found) {
            QCOMPARE(found->title, title);
            QCOMPARE(found->forms, forms);
        }
    }

    void notFoundShowsNothing()
    {
        AssistantRequest r = request();
        r.name = "NoSuchAssistant";
        // No steps are given, so any dialog that came up would be rejected and would show in seen.
        const Run run = drive(r, {});
        QCOMPARE(run.result.outcome, AssistantResult::Outcome::NotFound);
        QVERIFY(run.seen.isEmpty());
    }

    // A completed run: each form in turn under the assistant's title with
    // its step highlighted, the error box disabled and not top-most; the
    // entries of the forms left with Continue.
    void completedEntries_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("detailsText");   // empty: the details form is skipped
        QTest::addColumn<Entries>("headers");
        QTest::addColumn<Entries>("sections");
        QTest::newRow("all filled in")
            << "Ann Lee" << "I pressed Convert\non an empty path"
            << Entries{{"contact name", "Ann Lee"}, {"contact email", "ann@example.com"}}
            << Entries{{"error details", "I pressed Convert\non an empty path"}};
        // An empty name yields no contact name header, while the address is still given.
        QTest::newRow("no name") << "" << "crash"
                                 << Entries{{"contact email", "ann@example.com"}}
                                 << Entries{{"error details", "crash"}};
        // Skipping the details form leaves sections empty.
        QTest::newRow("details skipped")
            << "Ann" << "" << Entries{{"contact name", "Ann"}, {"contact email", "ann@example.com"}}
            << Entries{};
    }
    void completedEntries()
    {
        QFETCH(QString, name);
        QFETCH(QString, detailsText);
        QFETCH(Entries, headers);
        QFETCH(Entries, sections);

        ErrorBox box;
        AssistantRequest r = request();
        r.errorBox = &box;
        // One entry per form, for example Send Assistant|Contact Information|1/3.
        QStringList heading;   // title|message|current step/steps
        // Runs while each form is up: the box must stay visible but disabled and not top-most for
        // as long as a form shows.
        auto check = [&](FormDialog& f) {
            QVERIFY(!box.isEnabled());
            QVERIFY(!box.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
            QVERIFY(box.isVisible());
            QString current;
            // The declaration in the condition ends the loop at the first missing StepN label; the
            // label whose current property is true gives i out of stepCount.
            for (int i = 1; auto* n = f.findChild<QLabel*>(QString("Step%1").arg(i)); ++i)
                if (n->property("current").toBool())
                    current = QString("%1/%2").arg(i).arg(f.stepCount());
            heading << f.windowTitle() + "|" + f.findChild<QLabel*>("FormMessage")->text() + "|" + current;
        };
        // Wraps each step so that check sees the form as it first shows, before the step acts on
        // it.
        auto then = [&](FormDriver::Step a) { return [=](FormDialog& f) { check(f); a(f); }; };
        const Run run = drive(r, {then(contact(name, "ann@example.com")), then(details(detailsText)),
                                  then(press("ContinueBtn"))});
        QVERIFY(run.asPlanned);
        QCOMPARE(heading, QStringList({"Send Assistant|Contact Information|1/3",
                                       "Send Assistant|Error Details|2/3",
                                       "Send Assistant|Screenshot Configuration|3/3"}));
        QCOMPARE(run.result.outcome, AssistantResult::Outcome::Completed);
        QCOMPARE(run.result.headerFields, headers);
        QCOMPARE(run.result.sections, sections);
        // AttachCheck is ticked by default, and the third step leaves it alone.
        QVERIFY(run.result.attachScreenshot);
        QVERIFY(box.asBefore());
    }

    // Cancel, Escape or closing the window on any form: nothing for the
    // report, the error box open and enabled; what was continued is cached.
    void cancelled_data()
    {
        QTest::addColumn<int>("atForm");
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel on contact") << 0 << "cancel";
        QTest::newRow("escape on contact") << 0 << "escape";
        QTest::newRow("escape on details") << 1 << "escape";
        QTest::newRow("window closed on screenshot") << 2 << "close";
        QTest::newRow("cancel on screenshot") << 2 << "cancel";
    }
    void cancelled()
    {
        QFETCH(int, atForm);
        QFETCH(QString, how);
        ErrorBox box;
        AssistantRequest r = request();
        r.errorBox = &box;
        std::vector<FormDriver::Step> steps{contact("Ann", "ann@example.com"), details("it broke"),
                                             press("ContinueBtn")};
        // Keeps the steps for the forms before the one cancelled on, then adds the cancelling
        // step. With atForm 2 this runs contact and details, then cancels on the screenshot form,
        // so three forms are seen.
        steps.resize(size_t(atForm));
        steps.push_back([how](FormDialog& f) {
            if (how == "cancel")
                click(f, "CancelBtn");
            else if (how == "escape")
                QTest::keyClick(&f, Qt::Key_Escape);
            else
                f.close();
        });
        const Run run = drive(r, steps);
        QVERIFY(run.asPlanned);
        QCOMPARE(run.seen.size(), atForm + 1);
        QCOMPARE(run.result.outcome, AssistantResult::Outcome::Cancelled);
        QVERIFY(run.result.headerFields.empty());
        QVERIFY(run.result.sections.empty());
        QVERIFY(box.asBefore());

        // The next send for this error starts with what was continued.
        QString nameShown, detailsShown;
        // Runs on the same request and therefore the same cache. After atForm 1 the name comes
        // back, but the details were never continued, so detailsShown stays empty.
        std::vector<FormDriver::Step> look{[&](FormDialog& f) {
            nameShown = f.text("NameEdit");
            // Nothing cached leaves the address missing: cancel at once.
            click(f, atForm == 0 ? "CancelBtn" : "ContinueBtn");
        }};
        if (atForm > 0)
            look.push_back([&](FormDialog& f) {
                detailsShown = f.text("DetailsMemo");
                click(f, "CancelBtn");
            });
        QVERIFY(drive(r, look).asPlanned);
        // The name comes back only once the contact form was continued (atForm 1 or 2), and the
        // details only once the details form was (atForm 2).
        QCOMPARE(nameShown, atForm >= 1 ? "Ann" : "");
        QCOMPARE(detailsShown, atForm >= 2 ? "it broke" : "");
    }

    void noScreenshotGivesTwoForms()
    {
        AssistantRequest r = request();
        // A null screenshot drops ScrShotForm, so the assistant has two steps and the details form
        // is its last.
        r.screenshot = QImage();
        int steps = 0;
        // An empty name is allowed; the address alone is enough for Continue to be pressed.
        const Run run = drive(r, {contact("", "a@b.cd"), [&](FormDialog& f) {
                                      steps = f.stepCount();
                                      QVERIFY(f.findChild<QLabel*>("Step2")->property("current").toBool());
                                      QVERIFY(!f.findChild<QLabel*>("Step3"));
                                      // details builds a step and applies it at once to the form
                                      // the driver passed.
                                      details("x")(f);
                                  }});
        QVERIFY(run.asPlanned);
        QCOMPARE(run.seen, QStringList({"ContactForm", "DetailsForm"}));
        QCOMPARE(steps, 2);
        QCOMPARE(run.result.outcome, AssistantResult::Outcome::Completed);
    }

    // Remembered on Continue with "remember me", filled in next time with
    // the focus on Continue, forgotten on Continue without it; Cancel leaves
    // the store alone.
    void remembersContactData()
    {
        QVERIFY(drive(request(), {contact("Ann", "ann@example.com", true), details(""),
                                  press("ContinueBtn")}).asPlanned);
        // A second QSettings on the same file shows the values were written to disk, not only held
        // in store_.
        QSettings reread(store_->fileName(), QSettings::IniFormat);
        QCOMPARE(reread.value("ContactForm/RememberName").toString(), "Ann");
        QCOMPARE(reread.value("ContactForm/RememberEmail").toString(), "ann@example.com");

        // Cancelled after changing everything: the store keeps its values.
        QVERIFY(drive(request(), {[](FormDialog& f) {
            QCOMPARE(f.text("NameEdit"), "Ann");
            QCOMPARE(f.text("EmailEdit"), "ann@example.com");
            QVERIFY(f.isChecked("MemCheck"));
            // Remembered data with a valid address puts the focus on Continue.
            QCOMPARE(f.focusWidget(), f.button("ContinueBtn"));
            f.setText("EmailEdit", "other@example.com");
            // MemCheck is unticked before cancelling, so both the address and the remember choice
            // were changed.
            QTest::mouseClick(f.itemWidget("MemCheck"), Qt::LeftButton, {}, QPoint(5, 5));
            click(f, "CancelBtn");
        }}).asPlanned);
        // sync rereads the file, picking up anything the cancelled run might have written.
        store_->sync();
        QCOMPARE(store_->value("ContactForm/RememberEmail").toString(), "ann@example.com");

        QVERIFY(drive(request(), {[](FormDialog& f) {
                                      // Continue with the box unticked removes both keys rather
                                      // than leaving the old values.
                                      QTest::mouseClick(f.itemWidget("MemCheck"), Qt::LeftButton, {}, QPoint(5, 5));
                                      QVERIFY(!f.isChecked("MemCheck"));
                                      click(f, "ContinueBtn");
                                  },
                                  details(""), press("ContinueBtn")}).asPlanned);
        store_->sync();
        QVERIFY(!store_->contains("ContactForm/RememberName"));
        QVERIFY(!store_->contains("ContactForm/RememberEmail"));

        QVERIFY(drive(request(), {[](FormDialog& f) {
            QCOMPARE(f.text("NameEdit"), "");
            QVERIFY(!f.isChecked("MemCheck"));
            // With nothing remembered, the required address is empty, so Continue stays disabled.
            QVERIFY(!f.button("ContinueBtn")->isEnabled());
            click(f, "CancelBtn");
        }}).asPlanned);
    }

    // Either remembered value alone fills the form in; one that is not a
    // single text counts as absent.
    void rememberedValuesRead_data()
    {
        QTest::addColumn<QVariant>("name");
        QTest::addColumn<QVariant>("email");
        QTest::addColumn<bool>("filled");
        QTest::newRow("address only") << QVariant() << QVariant("a@b.cd") << true;
        QTest::newRow("name only") << QVariant("Ann") << QVariant() << true;
        // A list is not a single text, so the name counts as absent; with no address either,
        // MemCheck stays unticked.
        QTest::newRow("not text") << QVariant(QStringList{"a", "b"}) << QVariant() << false;
    }
    void rememberedValuesRead()
    {
        QFETCH(QVariant, name);
        QFETCH(QVariant, email);
        QFETCH(bool, filled);
        // An invalid QVariant stands for a key that was never written.
        if (name.isValid())
            store_->setValue("ContactForm/RememberName", name);
        if (email.isValid())
            store_->setValue("ContactForm/RememberEmail", email);
        QVERIFY(drive(request(), {[&](FormDialog& f) {
            QCOMPARE(f.isChecked("MemCheck"), filled);
            // toString of an invalid QVariant is empty, matching an unfilled field.
            QCOMPARE(f.text("EmailEdit"), email.toString());
            // Continue takes the focus only when it can be pressed.
            const bool canContinue = f.button("ContinueBtn")->isEnabled();
            QCOMPARE(canContinue, email.isValid());
            // For example, name only: the form is filled but has no address, so Continue is
            // disabled and does not take the focus.
            QCOMPARE(f.focusWidget() == f.button("ContinueBtn"), filled && canContinue);
            click(f, "CancelBtn");
        }}).asPlanned);
    }

    // Sending twice for the same error shows the previous entries; another
    // error's cache starts empty.
    void cacheFillsFormsAgain()
    {
        // Shared by both sends, so the second send counts as the same error.
        auto cache = makeFormCache();
        Run run = drive(request(cache), {contact("Ann", "ann@example.com"), details("twice"),
                                         [](FormDialog& f) {
                                             // Unticks AttachCheck, so the result asks for no
                                             // screenshot.
                                             QTest::mouseClick(f.itemWidget("AttachCheck"), Qt::LeftButton,
                                                               {}, QPoint(5, 5));
                                             click(f, "ContinueBtn");
                                         }});
        QVERIFY(run.asPlanned);
        QVERIFY(!run.result.attachScreenshot);

        QStringList shown;
        AssistantRequest again = request(cache);
        // The previous choice goes into the second request, and the screenshot form then shows it
        // unticked.
        again.attachScreenshot = run.result.attachScreenshot;
        run = drive(again, {[&](FormDialog& f) {
                                shown << f.text("NameEdit") << f.text("EmailEdit");
                                // The cached address is judged valid again, which is why Continue
                                // can be pressed at once.
                                QVERIFY(f.isValid("EmailEdit"));
                                click(f, "ContinueBtn");
                            },
                            [&](FormDialog& f) {
                                shown << f.text("DetailsMemo");
                                click(f, "ContinueBtn");
                            },
                            [&](FormDialog& f) {
                                shown << (f.isChecked("AttachCheck") ? "attach" : "no attach");
                                click(f, "ContinueBtn");
                            }});
        QVERIFY(run.asPlanned);
        QCOMPARE(shown, QStringList({"Ann", "ann@example.com", "twice", "no attach"}));
        QCOMPARE(run.result.sections, Entries({{"error details", "twice"}}));

        // With a fresh cache and a store cleared in init, nothing fills the name.
        QVERIFY(drive(request(), {[](FormDialog& f) {
            QCOMPARE(f.text("NameEdit"), "");
            click(f, "CancelBtn");
        }}).asPlanned);
    }
};

QTEST_MAIN(TestAssistant)
#include "tst_assistant.moc"
