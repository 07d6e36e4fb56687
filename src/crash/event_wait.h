// Waiting in the GUI thread for something that its own events bring about.
#pragma once

#include <functional>

namespace vantrel::crash {

// Handles the thread's events until `done()` holds. Unlike a nested
// QEventLoop this still waits after the application has been asked to quit:
// from then on every QEventLoop::exec() returns at once, so a loop around
// one would spin for ever, and a single one would end before what it waits
// for (a report being made, a send ending, the user leaving a box).
void waitHandlingEvents(const std::function<bool()>& done);

} // namespace vantrel::crash
