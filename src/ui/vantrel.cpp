#include "ui/vantrel.h"

#include "ui/application.h"
#include "ui/startup_checks.h"
#include "ui/unit1.h"

#include <memory>
#include <optional>

namespace vantrel::ui {

int runVantrel(int& argc, char** argv)
{
    if (const std::optional<int> answered = answerInformationRequest(argc, argv))
        return *answered;
    if (!displayIsNamed(argc, argv))
        return 1;
    std::optional<DisplayOpening> opening(std::in_place, argv);
    TApplication application(argc, argv);
    opening.reset();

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
