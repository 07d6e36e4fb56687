// The ErrorInfo of a caught C++ exception.
#pragma once

#include "crash/report/error_info.h"

#include <exception>

namespace vantrel::crash {

// Fills an ErrorInfo for `e`, caught on the calling thread: class chain and
// message, the stack recorded where its object was thrown or made (or,
// for an object without a record, the stack where this is called), the
// thread, the time, and the other threads' stacks as they are now (each
// walked by the thread itself; this waits up to a second for threads that
// do not answer). Call it in the catching thread, soon after the catch,
// before symbolising anything.
ErrorInfo errorInfoForException(std::exception_ptr e);

} // namespace vantrel::crash
