#include "crash/report/fatal_notes.h"

#include "crash/report/interposition.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

namespace vantrel::crash {
namespace {

constexpr std::size_t kTextSize = 1024;

char g_fatal[kTextSize];

// Per thread: the object of the last throw not yet caught, and the
// description of an exception that a second throw interrupted.
thread_local void* t_inFlight = nullptr;
thread_local const std::type_info* t_inFlightType = nullptr;
thread_local char t_unwound[kTextSize];

// Copies the first line of `text` into `out` (NUL-terminated).
void copyLine(char* out, const char* text, std::size_t at = 0)
{
    std::size_t n = at;
    for (; text && *text && *text != '\n' && n + 1 < kTextSize; ++text)
        out[n++] = *text == '\r' ? ' ' : *text;
    out[n] = 0;
}

// "CLASS: MESSAGE" of a thrown object, into t_unwound.
void describe(void* object, const std::type_info* type)
{
    int status = 0;
    char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    copyLine(t_unwound, status == 0 && name ? name : type->name());
    std::free(name);
    void* adjusted = object;
    if (typeid(std::exception).__do_catch(type, &adjusted, 1)) {
        const std::size_t at = std::strlen(t_unwound);
        copyLine(t_unwound, ": ", at);
        copyLine(t_unwound, static_cast<std::exception*>(adjusted)->what(), std::strlen(t_unwound));
    }
}

using CxaBeginCatch = void* (*)(void*);
std::atomic<CxaBeginCatch> g_realBeginCatch{nullptr};

} // namespace

void noteFatalMessage(const char* text)
{
    copyLine(g_fatal, text);
}

const char* fatalMessage()
{
    return g_fatal;
}

void noteThrow(void* object, const std::type_info* type)
{
    if (std::uncaught_exceptions() == 0)
        t_unwound[0] = 0;
    else if (t_inFlight)
        describe(t_inFlight, t_inFlightType);
    t_inFlight = object;
    t_inFlightType = type;
}

void noteCatch()
{
    t_inFlight = nullptr;
    nextDefinition(g_realBeginCatch, "__cxa_begin_catch");
}

std::string exceptionBeingUnwound()
{
    return t_unwound;
}

} // namespace vantrel::crash

// Signature as the Itanium C++ ABI gives it.
extern "C" void* __cxa_begin_catch(void* unwindHeader) noexcept
{
    using namespace vantrel::crash;
    noteCatch();
    return nextDefinition(g_realBeginCatch, "__cxa_begin_catch")(unwindHeader);
}
