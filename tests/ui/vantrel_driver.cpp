// vantrel_driver: the vantrel program with a hand on its boxes, for the
// start-up tests. It runs the real main block and, from the moment the
// application object exists, answers every modal box and reports on stdout
// what a user would see:
//   box: CAPTION|LAST LINE OF TEXT     each box, as it comes up
//   shown: edit1=.. edit2=.. profile=N convert=0|1   the window, once shown
//   open after done                    the window stayed after "done"
//   idle                               shown with no run under way
// Then it closes the window where a user would (idle, or open after done),
// unless VT_CONVERT names a file: then it converts that file by hand first.
// VT_ANSWERS lists the answers to the error boxes in order (yes, no, cancel).
#include "ui/default_output_path.h"
#include "ui/unit1.h"
#include "ui/vantrel.h"

#include "modal_driver.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cstdio>

using vantrel::ui::Form1;

namespace {

void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QString windowState()
{
    int profile = 0;
    const QRadioButton* radios[] = {Form1->RadioButton1, Form1->RadioButton2, Form1->RadioButton3,
                                    Form1->RadioButton4};
    for (int i = 0; i < 4; ++i)
        if (radios[i]->isChecked())
            profile = i + 1;
    return QString("shown: edit1=%1 edit2=%2 profile=%3 convert=%4")
        .arg(Form1->Edit1->text(), Form1->Edit2->text())
        .arg(profile)
        .arg(Form1->Button3->isEnabled() ? 1 : 0);
}

class Hand : public QObject {
public:
    Hand()
    {
        answers_ = qEnvironmentVariable("VT_ANSWERS").split(',', Qt::SkipEmptyParts);
        driver_.fallback = [this](QWidget* w) { answer(qobject_cast<QMessageBox*>(w)); };
        watch_.setInterval(10);
        connect(&watch_, &QTimer::timeout, this, &Hand::watch);
        watch_.start();
    }

private:
    void answer(QMessageBox* box)
    {
        if (!box)
            return;
        say("box: " + box->windowTitle() + '|' + box->text().split("\r\n").last());
        if (box->standardButtons() & QMessageBox::Yes) {
            const QString how = answers_.isEmpty() ? QString("cancel") : answers_.takeFirst();
            box->button(how == "yes" ? QMessageBox::Yes : how == "no" ? QMessageBox::No : QMessageBox::Cancel)
                ->click();
            return;
        }
        const bool done = box->text() == "done";
        box->button(QMessageBox::Ok)->click();
        if (done) {
            // The watch must not take the window for idle before this
            // check has run: its timer may be due first.
            judgingDone_ = true;
            QTimer::singleShot(0, this, [this] {
                // After the handler has returned: did it close the window?
                judgingDone_ = false;
                if (Form1 && Form1->isVisible()) {
                    say("open after done");
                    Form1->close();
                }
            });
        }
    }

    void watch()
    {
        if (!Form1 || !Form1->isVisible() || QApplication::activeModalWidget() || judgingDone_)
            return;
        if (!shown_) {
            shown_ = true;
            say(windowState());
        }
        if (!Form1->Button3->isEnabled() || acted_)
            return;
        acted_ = true;
        const QString convert = qEnvironmentVariable("VT_CONVERT");
        if (convert.isEmpty()) {
            say("idle");
            Form1->close();
            return;
        }
        Form1->Edit1->setText(convert);
        Form1->Edit2->setText(vantrel::ui::defaultOutputPath(convert));
        Form1->Button3->click();
    }

    ModalDriver driver_;
    QTimer watch_;
    QStringList answers_;
    bool shown_ = false;
    bool acted_ = false;
    bool judgingDone_ = false;
};

void installHand()
{
    new Hand;   // lives as long as the process
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installHand)

int main(int argc, char** argv)
{
    return vantrel::ui::runVantrel(argc, argv);
}
