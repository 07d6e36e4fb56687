// The call stack of a C++ exception as it was where it was thrown.
//
// An interposed __cxa_throw records the raw frames (cheap: no symbols) in a
// per-thread slot before the exception leaves; the reporter fetches it when
// the exception is caught. Symbolising happens later, in the background.
//
// The interposition works in every executable that links this library
// (calls from shared libraries such as libstdc++ and Qt bind to it too,
// since an executable's definitions come first in symbol lookup).
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace vantrel::crash {

// The frames recorded at the latest throw on this thread, innermost first.
std::vector<std::uintptr_t> lastThrowStack();

// The frames recorded when `e` was thrown, if it was thrown on this thread
// among its last few throws (a catch handler may throw and catch others
// before it asks); false otherwise (rethrown from another thread, or made
// with std::make_exception_ptr without a throw).
bool throwStackOf(const std::exception_ptr& e, std::vector<std::uintptr_t>& frames);

// The file of the library that serves _Unwind_RaiseException in this
// process. It must be libgcc_s: libunwind's makes every throw far slower.
std::string unwinderLibrary();
// True when unwinderLibrary() is libgcc_s (or cannot be told).
bool unwinderIsLibgcc();

} // namespace vantrel::crash
