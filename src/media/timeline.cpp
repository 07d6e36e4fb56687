/*
 * Implements the Timeline's placement rules. place() sorts each frame into one of several cases:
 * no time, before a seek's target, a track's first timed frame, in turn, following the audio's
 * jump, or a discontinuity. Every frame it places goes through accept(), which drops repeats and
 * held frames and otherwise advances that track's Clock and the shared end_. seek() rebases both
 * clocks onto end_, hold() only raises a track's heldUntil, and expected() repeats place()'s
 * in-turn test without changing any state.
 */
#include "media/timeline.h"

#include <algorithm>
#include <cstdlib>

namespace vantrel::media {

bool Timeline::held(Track track, const Clock& c, std::int64_t at, std::int64_t durationUs)
{
    // A picture is held when it starts at or before heldUntil, sound only when it ends by then, so
    // sound crossing heldUntil is still placed.
    return c.heldUntil > 0 && (track == Track::Video ? at <= c.heldUntil : at + durationUs <= c.heldUntil);
}

bool Timeline::fits(const Clock& c, std::int64_t at)
{
    // For example, 40 ms frames give max(2 s, 160 ms) = 2 s, while 1 s audio chunks widen the
    // window to 4 s.
    const std::int64_t forward = std::max(kForwardToleranceUs, 4 * c.lastDuration);
    return at >= c.next - kBackwardToleranceUs && at <= c.next + forward;
}

std::int64_t Timeline::accept(Track track, Clock& c, std::int64_t at, std::int64_t durationUs)
{
    if (track == Track::Video && c.started && at <= c.lastStart)
        return kDrop;   // nothing new to show
    if (held(track, c, at, durationUs))
        return kDrop;   // the run is past it already
    c.afterHold = false;
    c.started = true;
    c.lastStart = at;
    c.lastDuration = durationUs;
    c.next = at + durationUs;
    end_ = std::max(end_, c.next);
    return at;
}

std::int64_t Timeline::place(Track track, std::int64_t sourceUs, std::int64_t durationUs)
{
    // A length of zero or less becomes 1, so next always moves past the frame's start.
    durationUs = std::max<std::int64_t>(durationUs, 1);
    Clock& c = clock(track);
    if (sourceUs == kNoTime) {
        if (!c.started)
            c.guessed = true;
        std::int64_t at = c.started ? c.next : end_;
        // A picture at heldUntil itself would be dropped by accept(), hence one past it.
        if (c.afterHold)
            at = std::max(at, track == Track::Video ? c.heldUntil + 1 : c.heldUntil);
        return accept(track, c, at, durationUs);
    }

    if (dropUntil_ != kNoTime) {
        const bool before = track == Track::Video ? sourceUs < dropUntil_ : sourceUs + durationUs <= dropUntil_;
        if (before)
            return kDrop;
    }
    // Frames placed so far only by guessing do not fix the offset; the first timed one takes
    // baseOffset_.
    if (!c.started || c.guessed) {
        c.guessed = false;
        c.offset = baseOffset_;
        return accept(track, c, sourceUs + c.offset, durationUs);
    }

    const std::int64_t own = sourceUs + c.offset;
    if (c.afterHold || held(track, c, own, durationUs))
        return accept(track, c, own, durationUs);
    if (fits(c, own))
        return accept(track, c, own, durationUs);

    const Clock& lead = clock(Track::Audio);
    if (track == Track::Video && audioLeads_ && lead.started) {
        // The sound may have jumped already: follow it.
        const std::int64_t led = sourceUs + lead.offset;
        if (fits(c, led) || std::llabs(led - lead.next) <= kForwardToleranceUs) {
            c.offset = lead.offset;
            return accept(track, c, led, durationUs);
        }
        // A gap in the pictures while the sound runs on.
        if (std::llabs(own - lead.next) <= kForwardToleranceUs)
            return accept(track, c, own, durationUs);
    }

    // A discontinuity: close it up.
    c.offset = c.next - sourceUs;
    return accept(track, c, c.next, durationUs);
}

std::int64_t Timeline::expected(Track track, std::int64_t sourceUs) const
{
    const Clock& c = clock(track);
    if (sourceUs == kNoTime || !c.started || c.guessed || (dropUntil_ != kNoTime && sourceUs < dropUntil_))
        return kNoTime;
    const std::int64_t own = sourceUs + c.offset;
    return c.afterHold || fits(c, own) ? own : kNoTime;
}

void Timeline::hold(Track track, std::int64_t untilUs)
{
    Clock& c = clock(track);
    if (untilUs > c.heldUntil) {
        c.heldUntil = untilUs;
        c.afterHold = true;
    }
}

void Timeline::seek(std::int64_t targetUs)
{
    dropUntil_ = targetUs;
    // For example, with end_ = 30 s and a seek to 120 s, the offset is -90 s, so source time 120 s
    // lands at output 30 s.
    baseOffset_ = end_ - targetUs;
    for (Clock& c : clocks_) {
        c.offset = baseOffset_;
        if (c.started) {
            c.next = end_;
            // Keeping lastStart below end_ lets a picture placed at end_ pass accept()'s not-new
            // test.
            c.lastStart = std::min(c.lastStart, end_ - 1);
        }
    }
}

} // namespace vantrel::media
