// What a process says just before it ends, kept where a fatal-signal
// report can read it: the program's own fatal message (a toolkit's fatal
// log line, "terminate called ..."), and the exception that was being
// unwound when a destructor threw a second one (the C++ run-time then calls
// std::terminate with only the second in hand).
#pragma once

#include <string>
#include <typeinfo>

namespace vantrel::crash {

// Keeps `text` (its first line up to 1 KB, the newest wins) as the fatal
// message; a SIGABRT report shows it when the C library has none of its
// own. Any thread; no allocation.
void noteFatalMessage(const char* text);
// The message kept so far ("" for none); signal-safe.
const char* fatalMessage();

// Called by the interposed __cxa_throw for every throw: remembers the
// object in flight on this thread and, for a throw made while another
// exception unwinds (a destructor that throws), describes that first one.
void noteThrow(void* object, const std::type_info* type);
// Called by the interposed __cxa_begin_catch: the exception is caught.
void noteCatch();
// "CLASS: MESSAGE" of the exception this thread was unwinding when it threw
// the one now in hand ("" when none).
std::string exceptionBeingUnwound();

} // namespace vantrel::crash
