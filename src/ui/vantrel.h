// vantrel: the main block. Creates the application and the one window,
// runs the event loop and returns the process's exit code.
#pragma once

namespace vantrel::ui {

// The program. The crash reporter, when there is one, is installed before
// this is called. Returns 0 at an ordinary end, 3 when the run started from
// the command line failed.
int runVantrel(int& argc, char** argv);

} // namespace vantrel::ui
