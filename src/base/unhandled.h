// The one road of exceptions that no handler caught: those escaping an event
// handler or the message loop, the window's creation, a graph event or a
// timer tick all end here. Until a crash reporter installs its own handler,
// the exception is written to stderr and the program goes on.
#pragma once

#include <exception>
#include <functional>

namespace vantrel {

// `where` names the place the exception escaped from (an object name, a
// handler), for the report; it may be empty.
using UnhandledExceptionHandler = std::function<void(std::exception_ptr, const char* where)>;

// Replaces the handler; an empty function restores the default (stderr).
void setUnhandledExceptionHandler(UnhandledExceptionHandler handler);
// Hands `e` to the current handler. Never throws.
void handleUnhandledException(std::exception_ptr e, const char* where) noexcept;

} // namespace vantrel
