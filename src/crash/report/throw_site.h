// The call stack of a C++ exception as it was where it was thrown.
//
// The stack travels with the exception object. An interposed
// __cxa_allocate_exception reserves room in front of every exception object
// and records the raw frames there (cheap: no symbols, no allocation of its
// own); __cxa_free_exception gives the room back with the object. So the
// stack is found from the object wherever it is caught, however often it
// was rethrown (throw;, std::rethrow_exception, std::future::get) and on
// whichever thread. An exception made with std::make_exception_ptr is
// recorded where it was made. Symbolising happens later, in the background.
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

// The frames recorded when the object of `e` was made (thrown), innermost
// first: the thrower's frame comes first. False when `e` is empty or its
// object carries no record.
bool throwStackOf(const std::exception_ptr& e, std::vector<std::uintptr_t>& frames);

// The file of the library that serves _Unwind_RaiseException in this
// process. It must be libgcc_s: libunwind's makes every throw far slower.
std::string unwinderLibrary();
// True when unwinderLibrary() is libgcc_s (or cannot be told).
bool unwinderIsLibgcc();

} // namespace vantrel::crash
