// Event handlers run behind a guard: an exception that escapes one is handed
// to the road of unhandled exceptions right at the handler's edge, so that
// it never unwinds through the widget library's own frames, and the event
// loop goes on. The application's notify() catches whatever still escapes.
#pragma once

#include "base/unhandled.h"

#include <exception>
#include <utility>

namespace vantrel::ui {

// Runs `handler`; an exception leaving it goes to handleUnhandledException
// with `where` (the component or handler name). True when none escaped.
template <class F>
bool guardedCall(const char* where, F&& handler) noexcept
{
    try {
        std::forward<F>(handler)();
        return true;
    } catch (...) {
        handleUnhandledException(std::current_exception(), where);
        return false;
    }
}

} // namespace vantrel::ui
