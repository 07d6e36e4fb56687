// What the program settles before it asks for a window: the two questions
// it answers without one (--version, --help), and whether a display can be
// had at all. A missing display is a condition of the start, said in one
// line on stderr with exit code 1, never a program error with a report.
#pragma once

#include <optional>

namespace vantrel::ui {

// With --version or --help as the only argument (and no file of that name),
// prints the answer on stdout and gives the exit code; otherwise nothing.
std::optional<int> answerInformationRequest(int argc, char** argv);

// True when the window system can be asked for a display: a platform is
// chosen explicitly, or DISPLAY or WAYLAND_DISPLAY names one. Otherwise says
// so on stderr and returns false.
bool displayIsNamed(int argc, char** argv);

// Held while the application object connects to the display: a platform
// that cannot be opened (no X server at DISPLAY) ends the process here with
// the one-line message and exit code 1, instead of Qt's abort. Qt's own
// messages of that moment are held back and printed once it has succeeded.
class DisplayOpening {
public:
    explicit DisplayOpening(char** argv);
    ~DisplayOpening();
    DisplayOpening(const DisplayOpening&) = delete;
    DisplayOpening& operator=(const DisplayOpening&) = delete;
};

} // namespace vantrel::ui
