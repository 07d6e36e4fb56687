// The interposed exception allocation: every exception object gets room in
// front of it for the thrower's raw frames (see throw_site.h).
//
// The C++ runtime keeps its own header (__cxa_refcounted_exception)
// directly in front of the object and finds it by subtracting from the
// object's address. So the real allocator is asked for kRoom bytes more,
// and the object handed out starts kRoom bytes later: the record sits at
// the start of the block, the runtime's header at the end of the zeroed
// room, just in front of the object. The real allocator's emergency pool
// (used when malloc fails) serves the larger block too.
//
// Cost matters (conversions may throw and catch inside libraries): one
// unw_backtrace into the record, under half a microsecond per throw once
// libunwind's frame cache is warm. No symbols, no allocation of its own.
#include "crash/report/throw_site.h"

#include "crash/report/interposition.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <atomic>
#include <cstring>
#include <dlfcn.h>

namespace vantrel::crash {
namespace {

constexpr int kMaxFrames = 64;

struct alignas(16) ThrowRecord {
    std::uintptr_t cookie;   // kCookie ^ the object's address: the room is ours
    std::uint32_t count;
    std::uintptr_t frames[kMaxFrames];
};

// Room for the runtime's header in front of the object (128 bytes on
// x86-64 and AArch64), zeroed as the real allocator zeroes its own.
constexpr std::size_t kRuntimeHeaderRoom = 256;
constexpr std::size_t kRoom = sizeof(ThrowRecord) + kRuntimeHeaderRoom;
static_assert(kRoom % 16 == 0, "the object keeps the runtime's alignment");
constexpr std::uintptr_t kCookie = 0x7468726f77736974ULL;   // "throwsit"

using Allocate = void* (*)(std::size_t);
using Free = void (*)(void*);
std::atomic<Allocate> g_realAllocate{nullptr};
std::atomic<Free> g_realFree{nullptr};

Allocate realAllocate()
{
    return nextDefinition(g_realAllocate, "__cxa_allocate_exception");
}

Free realFree()
{
    return nextDefinition(g_realFree, "__cxa_free_exception");
}

// Looked up before main, so that a first throw while memory is exhausted
// does not depend on dlsym.
__attribute__((constructor(101))) void resolveRealFunctions()
{
    realAllocate();
    realFree();
}

ThrowRecord* recordOf(const void* object)
{
    if (!object)
        return nullptr;
    auto* record = reinterpret_cast<ThrowRecord*>(const_cast<char*>(static_cast<const char*>(object)) - kRoom);
    return record->cookie == (kCookie ^ reinterpret_cast<std::uintptr_t>(object)) ? record : nullptr;
}

} // namespace
} // namespace vantrel::crash

// Signatures as the Itanium C++ ABI gives them (libstdc++ declares both in
// <exception>'s internals, noexcept).
extern "C" void* __cxa_allocate_exception(std::size_t size) noexcept
{
    using namespace vantrel::crash;
    char* block = static_cast<char*>(realAllocate()(size + kRoom));
    auto* record = reinterpret_cast<ThrowRecord*>(block);
    std::memset(block + sizeof(ThrowRecord), 0, kRuntimeHeaderRoom);
    void* raw[kMaxFrames + 1];
    // raw[0] is this function; the thrower starts at raw[1].
    const int n = unw_backtrace(raw, kMaxFrames + 1);
    std::uint32_t count = 0;
    for (int i = 1; i < n; ++i)
        record->frames[count++] = reinterpret_cast<std::uintptr_t>(raw[i]);
    record->count = count;
    char* object = block + kRoom;
    record->cookie = kCookie ^ reinterpret_cast<std::uintptr_t>(object);
    return object;
}

extern "C" void __cxa_free_exception(void* object) noexcept
{
    using namespace vantrel::crash;
    if (ThrowRecord* record = recordOf(object)) {
        record->cookie = 0;
        realFree()(record);
    } else {
        realFree()(object);
    }
}

namespace vantrel::crash {

bool throwStackOf(const std::exception_ptr& e, std::vector<std::uintptr_t>& frames)
{
    // libstdc++'s exception_ptr is exactly the pointer to the (primary)
    // exception object, the one __cxa_allocate_exception handed out.
    static_assert(sizeof(std::exception_ptr) == sizeof(void*));
    const void* object = nullptr;
    std::memcpy(&object, &e, sizeof object);
    const ThrowRecord* record = recordOf(object);
    if (!record || record->count == 0)
        return false;
    frames.assign(record->frames, record->frames + record->count);
    return true;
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
