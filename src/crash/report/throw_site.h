// The call stack of a C++ exception as it was where it was thrown.
//
// An interposed __cxa_throw records the raw frames (cheap: no symbols) in a
// per-thread slot before the exception leaves; the reporter fetches it when
// the exception is caught. Symbolising happens later, in the background.
#pragma once

#include <cstdint>
#include <vector>

namespace vantrel::crash {

// The frames recorded at the latest throw on this thread, innermost first.
std::vector<std::uintptr_t> lastThrowStack();
// The throw site (first frame of the thrower) of the latest throw on this thread.
std::uintptr_t lastThrowAddress();

} // namespace vantrel::crash
