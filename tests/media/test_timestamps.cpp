// Whole runs over sources whose timestamps cannot be trusted, and over the
// shortest sources there are: the output follows the media actually present
// (joined recordings keep both halves, a jump is closed up, not filled), the
// last picture is kept for its length, and a single picture is a video.
#include "media_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

using namespace vantrel::test;

namespace {

double seconds(const std::string& value)
{
    return std::atof(value.c_str());
}

} // namespace

TEST(Timestamps, OutputFollowsTheMediaPresent)
{
    TempDir dir;
    const std::string part = "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=sample_rate=44100 -t 4 "
                             "-c:v mpeg2video -c:a mp2";
    ASSERT_TRUE(makeMedia(part, dir.file("a.mpg")));
    ASSERT_TRUE(makeMedia(part + " -f mpegts", dir.file("a.ts")));
    ASSERT_TRUE(makeMedia(part + " -output_ts_offset 36000 -f mpegts", dir.file("late.ts")));
    ASSERT_TRUE(makeMedia(part + " -output_ts_offset 600 -f mpegts", dir.file("minutes.ts")));
    run("cat " + quote(dir.file("a.mpg")) + " " + quote(dir.file("a.mpg")) + " > " + quote(dir.file("joined.mpg")));
    run("cat " + quote(dir.file("a.ts")) + " " + quote(dir.file("late.ts")) + " > " + quote(dir.file("hours.ts")));
    run("cat " + quote(dir.file("a.ts")) + " " + quote(dir.file("minutes.ts")) + " > " + quote(dir.file("jump.ts")));
    ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 10 -c:v mpeg4", dir.file("ten.avi")));
    ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=320x240:rate=1 -frames:v 1", dir.file("still.png")));
    ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=320x240:rate=1/2 -frames:v 3 -c:v mpeg4", dir.file("slides.mp4")));
    ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=duration=1 -t 20 -c:v mpeg4 "
                          "-c:a mp3",
                          dir.file("shortsound.mkv")));

    struct Case {
        const char* name;
        const char* input;
        double duration;   // of the output, in seconds
        int frames;        // pictures in the output (-1: not checked)
    };
    const Case cases[] = {
        {"joined recordings keep both halves", "joined.mpg", 8.0, -1},
        {"a jump of ten hours is closed up", "hours.ts", 8.0, -1},
        {"a jump of ten minutes is closed up, not filled", "jump.ts", 8.0, -1},
        {"every picture is kept, the last one too", "ten.avi", 0.4, 10},
        {"a single picture is a one-picture video", "still.png", 0.04, 1},
        {"a slideshow keeps its last slide for its length", "slides.mp4", 6.0, -1},
        {"sound that ends early: the pictures run on", "shortsound.mkv", 20.0, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.file(std::string(c.input) + ".wmv");
        const auto started = std::chrono::steady_clock::now();
        const auto r = convert(dir.file(c.input), out, 0);
        ASSERT_TRUE(r.completed) << r.message;
        // A limit against endless runs, far above what these take.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
        int frames = 0;
        EXPECT_TRUE(decodesCleanly(out, &frames));
        auto streams = probeStreams(out);
        ASSERT_FALSE(streams.empty());
        EXPECT_NEAR(seconds(streams[0]["duration"]), c.duration, std::max(0.02, c.duration * 0.04));
        if (c.frames >= 0) {
            EXPECT_EQ(frames, c.frames);
        }
    }
}

// Sound alone carries no index object (the index points at pictures' key
// frames); players seek in it by its packets' times, which must lead there.
TEST(Timestamps, SoundAloneSeeksByItsTimes)
{
    TempDir dir;
    ASSERT_TRUE(makeMedia("-f lavfi -i sine=duration=30", dir.file("tone.wav")));
    const std::string out = dir.file("tone.wmv");
    ASSERT_TRUE(convert(dir.file("tone.wav"), out, 0).completed);
    for (int target : {5, 15, 25}) {
        const std::string first = run("ffprobe -v error -read_intervals " + std::to_string(target) +
                                      "%+0.2 -show_entries packet=pts_time -of csv=p=0 " + quote(out) + " | head -1");
        // A seek lands at or a little before its target, as on a key frame.
        EXPECT_NEAR(std::atof(first.c_str()), target - 0.5, 0.7) << target;
    }
}
