// Whole runs over sources whose timestamps cannot be trusted, and over the
// shortest sources there are: the output follows the media actually present
// (joined recordings keep both halves, a jump is closed up, not filled), the
// last picture is kept for its length, and a single picture is a video.
#include "media_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <vector>

using namespace vantrel::test;

namespace {

double seconds(const std::string& value)
{
    return std::atof(value.c_str());
}

std::vector<double> numbers(const std::string& text)
{
    std::vector<double> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line != "N/A")
            values.push_back(std::atof(line.c_str()));
    return values;
}

// The times of a file's pictures, as its packets say.
std::vector<double> pictureTimes(const std::string& file)
{
    return numbers(run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " + quote(file)));
}

// Where the first picture shows, as decoded.
double firstPicture(const std::string& file)
{
    const auto t = numbers(run("ffprobe -v error -select_streams v:0 -read_intervals %+#1 -show_entries "
                               "frame=best_effort_timestamp_time -of csv=p=0 " + quote(file)));
    return t.empty() ? -1 : t.front();
}

// Where the sound is first heard, as decoded, on the file's own clock.
double firstSound(const std::string& file)
{
    const std::string log = run("ffmpeg -nostdin -copyts -i " + quote(file) +
                                " -vn -af silencedetect=n=-40dB:d=0.05 -f null - 2>&1 | grep -m1 silence_end");
    const auto at = log.find("silence_end: ");
    return at == std::string::npos ? -1 : std::atof(log.c_str() + at + 13);
}

// Where the sound ends: its stream's start and every sample decoded.
double soundEnd(const std::string& file)
{
    const auto start = numbers(run("ffprobe -v error -select_streams a:0 -show_entries stream=start_time -of csv=p=0 " +
                                   quote(file)));
    const auto rate = numbers(run("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 " +
                                  quote(file)));
    const auto frames =
        numbers(run("ffprobe -v error -select_streams a:0 -show_entries frame=nb_samples -of csv=p=0 " + quote(file)));
    double samples = 0;
    for (double n : frames)
        samples += n;
    return start.empty() || rate.empty() ? -1 : start.front() + samples / rate.front();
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
    ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=320x240:rate=25:duration=5 -f lavfi -i sine=duration=30 "
                          "-c:v mpeg4 -c:a mp3",
                          dir.file("shortvideo.mkv")));
    // Variable rate: no pictures from 5 s to 20 s while the sound runs on.
    ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine -t 40 "
                          "-vf \"select='not(between(t,5,20))'\" -vsync vfr -c:v mpeg4 -c:a mp3",
                          dir.file("gap.mkv")));
    ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=160x120:rate=1 -f lavfi -i sine -t 120 -c:v libx264 "
                          "-pix_fmt yuv420p -c:a aac",
                          dir.file("slideshow.mp4")));

    struct Case {
        const char* name;
        const char* input;
        double duration;      // of the output, in seconds
        int frames;           // pictures in the output (-1: not checked)
        double lastPicture;   // the last picture's time (-1: not checked)
        double soundEnd;      // where the sound ends (-1: not checked)
    };
    const Case cases[] = {
        {"joined recordings keep both halves", "joined.mpg", 8.0, -1, -1, -1},
        {"a jump of ten hours is closed up", "hours.ts", 8.0, -1, -1, -1},
        {"a jump of ten minutes is closed up, not filled", "jump.ts", 8.0, -1, -1, -1},
        {"every picture is kept, the last one too", "ten.avi", 0.4, 10, -1, -1},
        {"a single picture is a one-picture video", "still.png", 0.04, 1, -1, -1},
        {"a slideshow keeps its last slide for its length", "slides.mp4", 6.0, -1, -1, -1},
        {"sound that ends early: the pictures run on", "shortsound.mkv", 20.0, 500, -1, -1},
        {"pictures that end early: the sound runs on, each picture at its time", "shortvideo.mkv", 30.0, 125, 5.0, 30.0},
        {"no pictures for 15 s under running sound: the last one shows on", "gap.mkv", 40.0, 1000, 40.0, 40.0},
        {"a slideshow of one picture a second with sound", "slideshow.mp4", 120.0, 120, 119.0, 120.0},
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
        // Every picture keeps its time: none is squeezed against the next.
        const auto times = pictureTimes(out);
        std::vector<double> steps;
        for (size_t i = 1; i < times.size(); ++i)
            steps.push_back(times[i] - times[i - 1]);
        if (!steps.empty()) {
            std::vector<double> sorted = steps;
            std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
            const double usual = sorted[sorted.size() / 2];
            const auto least = std::min_element(steps.begin(), steps.end()) - steps.begin();
            EXPECT_GE(steps[static_cast<size_t>(least)], usual / 2) << "pictures at " << times[static_cast<size_t>(least)]
                                                                   << " and " << times[static_cast<size_t>(least) + 1];
        }
        // Times in the output may start up to two sound frames late, both
        // streams alike (the sound encoder's delay).
        if (c.lastPicture >= 0) {
            ASSERT_FALSE(times.empty());
            EXPECT_NEAR(times.back(), c.lastPicture, 0.15);
        }
        if (c.soundEnd >= 0) {
            EXPECT_NEAR(soundEnd(out), c.soundEnd, 0.15);
        }
    }
}

// The sound stays beside its pictures whatever shape its packets take:
// several frames to a packet without durations, stored late in the file,
// frames the decoder returns without a time, sound that starts before or
// after the pictures, a start cut by an edit list. Its first sound and its
// end are measured against the first picture, in the source and in the
// output, both as decoded.
TEST(Timestamps, SoundStaysBesideThePictures)
{
    TempDir dir;
    // Silent until 1.44 s, then a tone to the end.
    const std::string sources = "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=f=440 -t 10 "
                                "-af \"volume=enable='lt(t,1.44)':volume=0\" ";
    ASSERT_TRUE(makeMedia(sources + "-c:v mpeg4 -c:a aac", dir.file("plain.mkv")));
    ASSERT_TRUE(makeMedia(sources + "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac", dir.file("plain.mp4")));
    ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=320x240:rate=25 -itsoffset 0.5 -f lavfi -i sine=f=440 -t 10 "
                          "-af \"volume=enable='lt(t,1.44)':volume=0\" -c:v mpeg4 -c:a aac",
                          dir.file("soundlater.mkv")));
    ASSERT_TRUE(makeMedia("-itsoffset 0.5 -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=f=440 -t 10 "
                          "-af \"volume=enable='lt(t,1.44)':volume=0\" -c:v mpeg4 -c:a aac",
                          dir.file("soundfirst.mkv")));
    ASSERT_TRUE(reshapeSound(dir.file("plain.mkv"), dir.file("packed.mkv"), 8, 1.5));
    ASSERT_TRUE(reshapeSound(dir.file("plain.mp4"), dir.file("heldback.mp4"), 8, 1.5, 3072));

    const struct {
        const char* name;
        const char* input;
    } cases[] = {
        {"eight frames to a packet, no durations, 1.5 s late in the file", "packed.mkv"},
        {"the first frames decoded have no time", "heldback.mp4"},
        {"sound starting 0.5 s after the pictures", "soundlater.mkv"},
        {"sound starting 0.5 s before the pictures", "soundfirst.mkv"},
        {"the sound's priming cut by an edit list", "plain.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.file(c.input);
        const std::string out = dir.file(std::string(c.input) + ".wmv");
        const auto r = convert(in, out, 0);
        ASSERT_TRUE(r.completed) << r.message;
        const double picture = firstPicture(in), outPicture = firstPicture(out);
        // Within one picture at 25 per second.
        EXPECT_NEAR(firstSound(out) - outPicture, firstSound(in) - picture, 0.04);
        // The sound encoder keeps back up to two frames at the end (as with
        // `ffmpeg`'s own conversion).
        EXPECT_NEAR(soundEnd(out) - outPicture, soundEnd(in) - picture, 0.15);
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
