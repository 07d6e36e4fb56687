// The output timeline's rules, as tables: each case feeds frames (track,
// source time, length) and says where each must land, or that it is dropped.
#include "media/timeline.h"
#include "media/video_converter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

using namespace vantrel::media;

namespace {

constexpr std::int64_t S = 1'000'000;   // one second in microseconds
constexpr std::int64_t F = 40'000;      // one picture at 25 fps
constexpr std::int64_t A = 46'440;      // one 2048-sample sound frame at 44.1 kHz
constexpr std::int64_t NONE = Timeline::kNoTime;
constexpr std::int64_t DROP = Timeline::kDrop;
constexpr Track V = Track::Video;
constexpr Track Au = Track::Audio;

struct Frame {
    Track track;
    std::int64_t source;
    std::int64_t length;
    std::int64_t expected;   // output time, or DROP
    std::int64_t seekBefore = NONE;   // a seek to this source time just before the frame
    std::int64_t holdBefore = NONE;   // the frame's track held up to this output time just before it
};

struct Case {
    const char* name;
    bool hasAudio;
    std::vector<Frame> frames;
};

// `n` pictures from source time `from`, expected from output time `at`.
std::vector<Frame> pictures(int n, std::int64_t from, std::int64_t at)
{
    std::vector<Frame> frames;
    for (int i = 0; i < n; ++i)
        frames.push_back({V, from + i * F, F, at + i * F});
    return frames;
}

// `n` sound frames from source time `from`, expected from output time `at`.
std::vector<Frame> sound(int n, std::int64_t from, std::int64_t at)
{
    std::vector<Frame> frames;
    for (int i = 0; i < n; ++i)
        frames.push_back({Au, from + i * A, A, at + i * A});
    return frames;
}

std::vector<Frame> operator+(std::vector<Frame> a, const std::vector<Frame>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(Timeline, PlacesFramesByTheRules)
{
    const Case cases[] = {
        {"steady pictures keep their times", false, pictures(5, 0, 0)},
        {"a late start is kept", false, pictures(3, 2 * S, 2 * S)},
        {"a small gap is a gap", false, pictures(2, 0, 0) + pictures(2, F + S, F + S)},
        {"a jump forward is closed up", false, pictures(3, 0, 0) + pictures(3, 36000 * S, 3 * F)},
        {"a jump back (clock restarts) is closed up", false, pictures(3, 5 * S, 5 * S) + pictures(3, 0, 5 * S + 3 * F)},
        {"one corrupt timestamp costs nothing", false,
         pictures(2, 0, 0) + std::vector<Frame>{{V, 3170894 * S, F, 2 * F}} + pictures(2, 3 * F, 3 * F)},
        {"repeated and slightly early pictures are dropped", false,
         {{V, 0, F, 0}, {V, F, F, F}, {V, F, F, DROP}, {V, F / 2, F, DROP}, {V, 2 * F, F, 2 * F}}},
        {"pictures without times follow on", false, {{V, 0, F, 0}, {V, NONE, F, F}, {V, NONE, F, 2 * F}}},
        {"a slideshow's long pictures are no jumps", false,
         {{V, 0, 10 * S, 0}, {V, 10 * S, 10 * S, 10 * S}, {V, 20 * S, 10 * S, 20 * S}}},
        // The second recording starts again at 0, after one that began at 10 s.
        {"joined recordings: the sound comes first, the pictures follow it", true,
         {{Au, 10 * S, A, 10 * S}, {V, 10 * S, F, 10 * S}, {Au, 10 * S + A, A, 10 * S + A},
          {V, 10 * S + F, F, 10 * S + F}, {Au, 0, A, 10 * S + 2 * A}, {V, 0, F, 10 * S + 2 * A},
          {Au, A, A, 10 * S + 3 * A}, {V, F, F, 10 * S + 2 * A + F}}},
        {"joined recordings: the pictures come first", true,
         {{Au, 10 * S, A, 10 * S}, {V, 10 * S, F, 10 * S}, {Au, 10 * S + A, A, 10 * S + A},
          {V, 10 * S + F, F, 10 * S + F}, {V, 0, F, 10 * S + 2 * F}, {Au, 0, A, 10 * S + 2 * A},
          {V, F, F, 10 * S + 3 * F}, {Au, A, A, 10 * S + 3 * A}}},
        {"a gap in the pictures while the sound runs on is kept", true,
         std::vector<Frame>{{V, 0, F, 0}} + sound(100, 0, 0) + std::vector<Frame>{{V, 100 * A, F, 100 * A}}},
        {"a jump of both tracks forward is closed up", true,
         {{Au, 0, A, 0}, {V, 0, F, 0}, {Au, 600 * S, A, A}, {V, 600 * S, F, A}, {V, 600 * S + F, F, A + F}}},
        {"pictures go on after the sound has ended", true, sound(1, 0, 0) + pictures(100, 0, 0)},
        {"after a seek: dropped until the target, then right after what was placed", false,
         pictures(3, 0, 0) + std::vector<Frame>{{V, 9 * S, F, DROP, 10 * S}, {V, 10 * S, F, 3 * F},
                                                {V, 10 * S + F, F, 4 * F}}},
        {"after a seek: sound before the target is dropped", true,
         {{Au, 0, A, 0}, {Au, 10 * S - 2 * A, A, DROP, 10 * S}, {Au, 10 * S, A, A}}},
        // A decoder that holds back a packet's first frame gives the track's
        // first frame no time, while the pictures are already 1.4 s on.
        {"a track's first frame without a time does not set its clock", true,
         pictures(35, 0, 0) + std::vector<Frame>{{Au, NONE, A, 35 * F}, {Au, NONE, A, 35 * F + A}} +
             sound(3, 371'000, 371'000)},
        {"sound frames without times between timed packets follow the sound", true,
         sound(1, 0, 0) + std::vector<Frame>{{Au, NONE, A, A}, {Au, NONE, A, 2 * A}} + sound(2, 3 * A, 3 * A)},
        {"held pictures: what lands before the hold is left out, the rest follows", true,
         {{Au, 0, A, 0}, {V, 0, F, 0}, {V, F, F, DROP, NONE, 5 * S}, {V, 5 * S, F, DROP}, {V, 5 * S + F, F, 5 * S + F}}},
        {"held pictures far behind: left out, not moved after the hold", false,
         {{V, 0, F, 0}, {V, 2 * S, F, DROP, NONE, 5 * S}, {V, 5 * S + F, F, 5 * S + F}, {V, 5 * S + 2 * F, F, 5 * S + 2 * F}}},
        {"held sound: what ends before the hold is left out, not moved after it", true,
         {{Au, 0, A, 0}, {Au, S, A, DROP, NONE, 10 * S}, {Au, 10 * S, A, 10 * S}, {Au, 10 * S + A, A, 10 * S + A}}},
        {"sound without times after a hold goes on from the hold", true,
         {{Au, 0, A, 0}, {Au, NONE, A, 10 * S, NONE, 10 * S}, {Au, NONE, A, 10 * S + A}}},
        {"a track held before it starts: its first frames before the hold are left out", true,
         {{Au, 0, A, 0}, {V, S, F, DROP, NONE, 2 * S}, {V, 2 * S + F, F, 2 * S + F}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline timeline(c.hasAudio);
        for (size_t i = 0; i < c.frames.size(); ++i) {
            const Frame& f = c.frames[i];
            if (f.seekBefore != NONE)
                timeline.seek(f.seekBefore);
            if (f.holdBefore != NONE)
                timeline.hold(f.track, f.holdBefore);
            // Where a frame is expected, before it comes, is where it goes
            // (or it is dropped anyway).
            const std::int64_t expected = timeline.expected(f.track, f.source);
            const std::int64_t placed = timeline.place(f.track, f.source, f.length);
            EXPECT_EQ(placed, f.expected) << "frame " << i;
            if (expected != NONE && placed != DROP)
                EXPECT_EQ(expected, placed) << "frame " << i;
        }
    }
}

TEST(Timeline, ItsEndFollowsTheMediaNotTheTimestamps)
{
    Timeline timeline(true);
    std::int64_t source = 0;
    // An hour of sound with a wild timestamp every so often.
    for (int i = 0; i < 77'000; ++i, source += A) {
        const std::int64_t at = i % 1000 == 999 ? source * 1000 : source;
        EXPECT_NE(timeline.place(Track::Audio, at, A), Timeline::kDrop);
    }
    EXPECT_LE(timeline.end(), 77'000 * A + A);
    EXPECT_GE(timeline.end(), 77'000 * A - A);
}

// The pictures the rate change is said to drop, left out before they reach
// the real converter (its end told), change nothing in its output: the same
// pictures at the same times. Sources at twice, four times and just twice
// the output's rate, with exact, millisecond-rounded and jittering times.
TEST(RateChange, LeavingOutWhatItDropsChangesNothing)
{
    struct Case {
        const char* name;
        AVRational source, output;
        std::int64_t jitterUs;   // every third picture this much late, every third early
        int mustDrop;            // at least this many of the 48 pictures
    };
    const Case cases[] = {
        // At 60 fps every third pair of pictures is due within a microsecond
        // of the rounding's turning point: which of the two shows is left to
        // the converter.
        {"60 to 30", {60, 1}, {30, 1}, 0, 15},
        {"60 to 30, milliseconds", {60, 1}, {30, 1}, 500, 15},
        {"60 to 30, jittering", {60, 1}, {30, 1}, 2000, 10},
        {"59.94 to 29.97", {60000, 1001}, {30000, 1001}, 0, 15},
        {"50 to 25", {50, 1}, {25, 1}, 0, 23},
        {"120 to 30", {120, 1}, {30, 1}, 0, 30},
        {"30 to 30", {30, 1}, {30, 1}, 0, 0},
    };
    constexpr int kPictures = 48;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t length = av_rescale_q(1, av_inv_q(c.source), AV_TIME_BASE_Q);
        // (picture, time) of every output picture, with and without leaving out.
        std::vector<std::pair<int, std::int64_t>> shown[2];
        int dropped = 0;
        for (int leave = 0; leave < 2; ++leave) {
            VideoConverter converter({16, 16, c.output}, AV_TIME_BASE_Q, {});
            const auto emit = [&](AVFrame* f) -> HRESULT {
                shown[leave].emplace_back((f->data[0][0] - 16) / 4, f->pts);
                return S_OK;
            };
            for (int i = 0; i < kPictures; ++i) {
                const std::int64_t jitter = i % 3 == 1 ? c.jitterUs : i % 3 == 2 ? -c.jitterUs : 0;
                const std::int64_t at = av_rescale_q(i, av_inv_q(c.source), AV_TIME_BASE_Q) + jitter;
                if (leave && rateChangeDrops(c.output, AV_TIME_BASE_Q, at, length)) {
                    ++dropped;
                    converter.endNoEarlierThan(at + length);
                    continue;
                }
                FramePtr f = makeFrame();
                f->width = f->height = 16;
                f->format = AV_PIX_FMT_YUV420P;
                ASSERT_EQ(av_frame_get_buffer(f.get(), 0), 0);
                std::memset(f->data[0], 16 + 4 * i, f->linesize[0] * 16);
                std::memset(f->data[1], 128, f->linesize[1] * 8);
                std::memset(f->data[2], 128, f->linesize[2] * 8);
                f->pts = at;
                f->pkt_duration = length;
                ASSERT_GE(converter.push(f.get(), emit), 0);
            }
            ASSERT_GE(converter.push(nullptr, emit), 0);
        }
        EXPECT_EQ(shown[1], shown[0]);
        EXPECT_GE(dropped, c.mustDrop);
    }
}
