// window_screenshot OUT.png: shows the window as a user meets it after Load
// and saves a picture of it, for the README. Run under a real X server:
//   xvfb-run -a build/tests/ui/window_screenshot docs/window.png
#include "ui/application.h"
#include "ui/default_output_path.h"
#include "ui/unit1.h"

#include <QLineEdit>
#include <QPixmap>
#include <QTest>

int main(int argc, char** argv)
{
    int appArgc = 1;
    vantrel::ui::TApplication app(appArgc, argv);
    if (argc < 2)
        return 2;
    vantrel::ui::TForm1 form;
    form.Create();
    const QString input = "/home/ann/Videos/holiday.mp4";
    form.Edit1->setText(input);
    form.Edit2->setText(vantrel::ui::defaultOutputPath(input));
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    QTest::qWait(200);   // let the first paint settle
    return form.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
