// Interposing a C++ runtime function: the executable defines it, and calls
// the runtime's own definition, looked up once, for the real work.
#pragma once

#include <atomic>
#include <dlfcn.h>

namespace vantrel::crash {

// The next definition of `name` after ours (the runtime's), cached in
// `cache`. Safe from any thread; the first call looks it up with dlsym.
template <typename Function>
Function nextDefinition(std::atomic<Function>& cache, const char* name)
{
    Function fn = cache.load(std::memory_order_acquire);
    if (!fn) {
        fn = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
        cache.store(fn, std::memory_order_release);
    }
    return fn;
}

} // namespace vantrel::crash
