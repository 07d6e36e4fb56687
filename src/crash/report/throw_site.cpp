// The interposed __cxa_throw: records the thrower's raw frames, then hands
// over to the C++ runtime's own __cxa_throw.
//
// Cost matters (conversions may throw and catch inside libraries): one
// unw_backtrace into thread-local storage, under half a microsecond per
// throw once libunwind's frame cache is warm. No symbols, no allocation.
#include "crash/report/throw_site.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <typeinfo>

namespace vantrel::crash {
namespace {

constexpr int kMaxFrames = 64;
constexpr int kRing = 4;

struct ThrowRecord {
    const void* object;
    int count;
    std::uintptr_t frames[kMaxFrames];
};

// Per thread, trivially constructible: no guard and no allocation on first use.
struct ThrowRing {
    ThrowRecord records[kRing];
    unsigned next;   // index of the slot the next throw fills
};
thread_local ThrowRing t_ring;

using CxaThrow = void (*)(void*, std::type_info*, void (*)(void*));
std::atomic<CxaThrow> g_realThrow{nullptr};

CxaThrow realThrow()
{
    CxaThrow fn = g_realThrow.load(std::memory_order_acquire);
    if (!fn) {
        fn = reinterpret_cast<CxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
        g_realThrow.store(fn, std::memory_order_release);
    }
    return fn;
}

const ThrowRecord* latest()
{
    const ThrowRecord& r = t_ring.records[(t_ring.next + kRing - 1) % kRing];
    return r.count > 0 ? &r : nullptr;
}

} // namespace
} // namespace vantrel::crash

// Signature as the Itanium C++ ABI gives it; <cxxabi.h> is left out so its
// declaration cannot clash with this definition.
extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*))
{
    using namespace vantrel::crash;
    ThrowRecord& r = t_ring.records[t_ring.next % kRing];
    void* raw[kMaxFrames + 1];
    // raw[0] is this function; the thrower starts at raw[1].
    int n = unw_backtrace(raw, kMaxFrames + 1);
    r.count = 0;
    for (int i = 1; i < n; ++i)
        r.frames[r.count++] = reinterpret_cast<std::uintptr_t>(raw[i]);
    r.object = object;
    t_ring.next = (t_ring.next + 1) % kRing;
    realThrow()(object, type, destroy);
    __builtin_unreachable();
}

namespace vantrel::crash {

std::vector<std::uintptr_t> lastThrowStack()
{
    const ThrowRecord* r = latest();
    if (!r)
        return {};
    return {r->frames, r->frames + r->count};
}

bool throwStackOf(const std::exception_ptr& e, std::vector<std::uintptr_t>& frames)
{
    // libstdc++'s exception_ptr is exactly the pointer to the thrown object,
    // the same pointer __cxa_throw received.
    static_assert(sizeof(std::exception_ptr) == sizeof(void*));
    const void* object = nullptr;
    std::memcpy(&object, &e, sizeof object);
    if (!object)
        return false;
    for (int back = 1; back <= kRing; ++back) {
        const ThrowRecord& r = t_ring.records[(t_ring.next + kRing - back) % kRing];
        if (r.count > 0 && r.object == object) {
            frames.assign(r.frames, r.frames + r.count);
            return true;
        }
    }
    return false;
}

std::string unwinderLibrary()
{
    void* fn = dlsym(RTLD_DEFAULT, "_Unwind_RaiseException");
    Dl_info dl{};
    if (!fn || !dladdr(fn, &dl) || !dl.dli_fname)
        return {};
    return dl.dli_fname;
}

bool unwinderIsLibgcc()
{
    const std::string lib = unwinderLibrary();
    return lib.empty() || lib.find("libgcc_s") != std::string::npos;
}

} // namespace vantrel::crash
