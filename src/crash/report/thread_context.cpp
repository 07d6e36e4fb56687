/*
 * Keeps per-thread key/value context and a ring of thread starts in static arrays, so a
 * fatal-signal path can read them without allocating. A thread claims a slot on its first
 * setThreadContext by compare-and-swap on tid, keeps it in t_slot, and SlotRelease frees it at
 * thread end. Writers raise `writing` around each change; visit skips such slots and feeds both
 * the in-process collector and the signal-safe writer. contextOfThread resolves context from the
 * collected ErrorInfo.
 */
#include "crash/report/thread_context.h"

#include "crash/report/signal_report_format.h"

#include <atomic>
#include <cstring>

namespace vantrel::crash {
namespace {

// Sizes include the NUL: keys keep 23 characters, values 511.
constexpr std::size_t kKeySize = 24;
constexpr std::size_t kValueSize = 512;
// Who started whom: a ring of the latest thread starts.
constexpr int kStarters = 1024;

struct Entry {
    char key[kKeySize];
    char value[kValueSize];
};

// One thread's context. Only its thread writes it; readers copy it while
// `writing` is clear and take what they get (a report is best effort).
struct Slot {
    std::atomic<pid_t> tid{0};
    std::atomic<bool> writing{false};
    Entry entries[kContextKeys];
};

Slot g_slots[kContextThreads];

struct Starter {
    std::atomic<pid_t> tid{0};
    std::atomic<pid_t> creator{0};
};
Starter g_starters[kStarters];
std::atomic<unsigned> g_nextStarter{0};

thread_local Slot* t_slot = nullptr;

void copyCut(char* out, std::size_t size, const char* text)
{
    std::size_t n = 0;
    // Stopping at size - 1 always leaves room for the NUL; line breaks become blanks so each value
    // stays on one handoff record, which ends with '\n'.
    for (; text[n] && n + 1 < size; ++n)
        out[n] = text[n] == '\n' || text[n] == '\r' ? ' ' : text[n];
    out[n] = 0;
}

// Frees the slot when its thread ends.
struct SlotRelease {
    ~SlotRelease()
    {
        if (t_slot)
            t_slot->tid.store(0, std::memory_order_release);
    }
};
thread_local SlotRelease t_release;

Slot* ownSlot()
{
    if (t_slot)
        return t_slot;
    const pid_t me = safe::threadId();
    for (Slot& s : g_slots) {
        pid_t none = 0;
        // The relaxed load skips taken slots cheaply; the compare-and-swap keeps two threads from
        // claiming the same free one.
        if (s.tid.load(std::memory_order_relaxed) == 0 && s.tid.compare_exchange_strong(none, me)) {
            // Clears entries left by the slot's previous owner.
            for (Entry& e : s.entries)
                e.key[0] = 0;
            t_slot = &s;
            (void)&t_release;   // registers the release at thread end
            return t_slot;
        }
    }
    return nullptr;   // full: this thread's context is left out
}

} // namespace

void setThreadContext(const char* key, const std::string& value)
{
    Slot* s = ownSlot();
    if (!s)
        return;
    s->writing.store(true, std::memory_order_release);
    Entry* target = nullptr;
    for (Entry& e : s->entries)
        if (e.key[0] && std::strncmp(e.key, key, kKeySize - 1) == 0)
            target = &e;
    // A new key takes the first free entry; with all kContextKeys in use the value is dropped, and
    // removing an absent key does nothing.
    if (!target && !value.empty())
        for (Entry& e : s->entries)
            if (!e.key[0] && !target)
                target = &e;
    if (target) {
        if (value.empty()) {
            // Removal only empties the key; visit and the lookup above treat that entry as free.
            target->key[0] = 0;
        } else {
            copyCut(target->value, kValueSize, value.c_str());
            copyCut(target->key, kKeySize, key);
        }
    }
    s->writing.store(false, std::memory_order_release);
}

void clearThreadContext()
{
    if (!t_slot)
        return;
    t_slot->writing.store(true, std::memory_order_release);
    for (Entry& e : t_slot->entries)
        e.key[0] = 0;
    t_slot->writing.store(false, std::memory_order_release);
}

void noteThreadStarter(pid_t creator)
{
    Starter& s = g_starters[g_nextStarter.fetch_add(1, std::memory_order_relaxed) % kStarters];
    // tid is zeroed first and stored last with release, so a reader that sees the new tid also
    // sees its creator.
    s.tid.store(0, std::memory_order_relaxed);
    s.creator.store(creator, std::memory_order_relaxed);
    s.tid.store(safe::threadId(), std::memory_order_release);
}

namespace {

// Calls onContext(tid, key, value) for every key of every thread not being
// written now, then onStarter(tid, creator) for every thread start noted.
template <typename OnContext, typename OnStarter>
void visit(OnContext onContext, OnStarter onStarter)
{
    for (const Slot& s : g_slots) {
        const pid_t tid = s.tid.load(std::memory_order_acquire);
        // A slot mid-change is skipped whole rather than read half-written; that thread's context
        // is missing from this report.
        if (!tid || s.writing.load(std::memory_order_acquire))
            continue;
        for (const Entry& e : s.entries)
            if (e.key[0])
                onContext(tid, e.key, e.value);
    }
    for (const Starter& s : g_starters)
        if (const pid_t tid = s.tid.load(std::memory_order_acquire))
            onStarter(tid, s.creator.load(std::memory_order_relaxed));
}

} // namespace

void collectThreadContexts(ErrorInfo& info)
{
    visit([&](pid_t tid, const char* key, const char* value) { info.threadContexts.push_back({tid, key, value}); },
          [&](pid_t tid, pid_t creator) { info.threadStarters.emplace_back(tid, creator); });
}

void writeThreadContexts(safe::Writer& w)
{
    visit([&](pid_t tid, const char* key, const char* value) {
              w.str(kRecContext).chr(' ').dec(tid).chr(' ').str(key).chr(' ').str(value).chr('\n');
          },
          [&](pid_t tid, pid_t creator) { w.str(kRecStarter).chr(' ').dec(tid).chr(' ').dec(creator).chr('\n'); });
}

std::string contextOfThread(const ErrorInfo& info, pid_t tid)
{
    // Climbs from thread to starter at most 8 times, which also ends any loop in the records: an
    // encoder started by a reader started by a worker shows the worker's keys on the third pass.
    for (int depth = 0; tid && depth < 8; ++depth) {
        std::string out;
        for (const ErrorInfo::Context& c : info.threadContexts)
            if (c.tid == tid)
                out += (out.empty() ? "" : ", ") + c.key + " " + c.value;
        if (!out.empty())
            return out;
        pid_t creator = 0;
        // The last matching record wins, as the ring may hold a reused tid more than once.
        for (const auto& [t, c] : info.threadStarters)
            if (t == tid)
                creator = c;
        tid = creator;
    }
    return {};
}

} // namespace vantrel::crash
