#include "ui/vantrel.h"

#include "ui/application.h"
#include "ui/unit1.h"

#include <memory>

namespace vantrel::ui {

int runVantrel(int& argc, char** argv)
{
    TApplication application(argc, argv);

    // The window's creation ends with FormCreate, which may start a run (and
    // show its error boxes) before the window is first shown.
    auto form = std::make_unique<TForm1>();
    Form1 = form.get();
    form->Create();
    form->show();

    const int loopResult = application.exec();
    const int exitCode = loopResult != 0 ? loopResult : form->ExitCode();
    form.reset();
    return exitCode;
}

} // namespace vantrel::ui
