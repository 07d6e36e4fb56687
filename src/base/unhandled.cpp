#include "base/unhandled.h"

#include "base/exception.h"

#include <cstdio>
#include <mutex>

namespace vantrel {

namespace {
std::mutex handlerLock;              // guards `handler`
UnhandledExceptionHandler handler;   // empty: the default, stderr
} // namespace

void setUnhandledExceptionHandler(UnhandledExceptionHandler h)
{
    std::lock_guard<std::mutex> lock(handlerLock);
    handler = std::move(h);
}

void handleUnhandledException(std::exception_ptr e, const char* where) noexcept
{
    UnhandledExceptionHandler h;
    {
        std::lock_guard<std::mutex> lock(handlerLock);
        h = handler;
    }
    try {
        if (h) {
            h(e, where);
            return;
        }
    } catch (...) {
        // A failing handler must not take the program down with it: fall
        // back to the plain report below.
    }
    std::fprintf(stderr, "unhandled exception %s%s%s: %s\n",
                 exceptionClassChain(e).front().c_str(),
                 where && *where ? " in " : "", where ? where : "",
                 exceptionMessage(e).c_str());
}

} // namespace vantrel
