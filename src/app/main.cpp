// vantrel: the converter's executable. Everything lives in vantrel_ui; this
// file only starts it.
#include "crash/crash.h"
#include "ui/vantrel.h"

// A fatal signal is reported from the moment the program is loaded.
VANTREL_CRASH_REPORT_FROM_LOAD

int main(int argc, char** argv)
{
    // CRASH REPORTER: installed here, first, before the application object
    // exists (one line: vantrel::crash::install(argc, argv);).
    vantrel::crash::install(argc, argv);

    return vantrel::ui::runVantrel(argc, argv);
}
