// The output's timeline: where each decoded frame of a run goes.
//
// The source's timestamps are taken as they come, with the rules a player
// uses where they cannot be trusted:
//
// - Continuity: each track (video, audio) predicts where its next frame
//   belongs (the last one's start plus its length). A frame further than a
//   small tolerance from that — forward or back — is a discontinuity (joined
//   recordings whose clock restarts, a broadcast's jump, one corrupt
//   timestamp): it is closed up, the frame placed where the track predicted,
//   and later frames follow it. Nothing is filled in for the jump and
//   nothing after it is dropped, so time and memory follow the media
//   actually present, whatever the timestamps say.
// - With sound, the audio track leads: a jump that the sound also makes is
//   taken by the video at the same offset, and a video frame that lands
//   near the sound's clock is no jump at all (a variable-rate video may
//   leave gaps while the sound runs on).
// - A video frame at or before the last one placed shows nothing new and is
//   dropped; sound sorts out small overlaps itself (AudioConverter).
// - After a seek, frames before the target are dropped and the output goes
//   on right after what has been placed so far.
// - A frame without a time follows its own track's clock; it never sets the
//   clock for the frames with times that follow (a decoder that gives only
//   the first of a packet's frames a time may leave the track's first frame
//   without one): the first timed frame places the track by its own time.
// - A track held up to a time (hold()) shows nothing new before it: the run
//   has already written that far for it, so frames that would land there
//   are dropped (a picture) or trimmed to what is left (sound). The first
//   frame after it takes its own time, as at the track's start.
//
// Pure bookkeeping in microseconds from the source's origin: no FFmpeg
// state, so that its rules are tested as tables. Thread: the reading thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vantrel::media {

enum class Track { Video = 0, Audio = 1 };

class Timeline {
public:
    static constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();   // AV_NOPTS_VALUE
    static constexpr std::int64_t kDrop = kNoTime;   // place()'s answer for a frame to leave out

    // Jumps up to these are timestamp jitter and real gaps, not
    // discontinuities: forward, at least this or four frames' length.
    static constexpr std::int64_t kForwardToleranceUs = 2'000'000;
    static constexpr std::int64_t kBackwardToleranceUs = 500'000;

    explicit Timeline(bool hasAudio) : audioLeads_(hasAudio) {}

    // A frame of `track` whose source time is `sourceUs` (kNoTime when the
    // source gives none) and that lasts `durationUs`: its output time, or
    // kDrop.
    std::int64_t place(Track track, std::int64_t sourceUs, std::int64_t durationUs);

    // Where a frame of `track` at `sourceUs` would be placed if it comes in
    // turn, as place() would, without placing it; kNoTime when that cannot
    // be known yet (nothing placed yet, a discontinuity, a frame before a
    // seek's target).
    std::int64_t expected(Track track, std::int64_t sourceUs) const;

    // A seek to `targetUs` of the source: frames before it are dropped; the
    // first one after it is placed at end().
    void seek(std::int64_t targetUs);

    // How far seeks have moved the output against the source: an output
    // time less this is the source time it shows, continuous across
    // closed-up jumps (what a player's clock would say).
    std::int64_t seekShift() const { return baseOffset_; }

    // The track shows nothing new before `untilUs` of the output.
    void hold(Track track, std::int64_t untilUs);

    // The end of everything placed so far (0 before the first frame).
    std::int64_t end() const { return end_; }
    // How far the track has come: where its last picture starts, where its
    // sound ends, or how far it was held (0 before any).
    std::int64_t reached(Track track) const
    {
        const Clock& c = clock(track);
        const std::int64_t placed = !c.started ? 0 : track == Track::Video ? c.lastStart : c.next;
        return std::max(placed, c.heldUntil);
    }
    // True once a frame of `track` has been placed.
    bool started(Track track) const { return clock(track).started; }

private:
    struct Clock {
        bool started = false;
        std::int64_t offset = 0;      // output time = source time + offset
        std::int64_t next = 0;        // where the next frame belongs
        std::int64_t lastStart = 0;   // the last frame placed
        std::int64_t lastDuration = 0;
        bool guessed = false;         // placed so far by frames without a time only
        std::int64_t heldUntil = 0;   // see hold()
        bool afterHold = false;       // held since its last frame
    };
    Clock& clock(Track t) { return clocks_[static_cast<int>(t)]; }
    const Clock& clock(Track t) const { return clocks_[static_cast<int>(t)]; }
    static bool fits(const Clock& c, std::int64_t at);
    static bool held(Track track, const Clock& c, std::int64_t at, std::int64_t durationUs);
    std::int64_t accept(Track track, Clock& c, std::int64_t at, std::int64_t durationUs);

    Clock clocks_[2];
    const bool audioLeads_;
    std::int64_t baseOffset_ = 0;     // the offset of a track's first frame
    std::int64_t dropUntil_ = kNoTime;
    std::int64_t end_ = 0;
};

} // namespace vantrel::media
