// Whole conversions over the shapes real files take: turned and mirrored
// pictures, every common frame rate and a variable one, sound that starts
// before or after the picture or comes in packets without durations, sound
// or picture alone, rare sample rates and channel counts, anamorphic pixels,
// a single picture and a long slideshow. Each output is decoded with the
// ffmpeg tools and must be valid, of the source's length, with the flash
// and the beep made at one instant still together (within one output
// frame), and with the picture shown as `ffmpeg` shows the source: the
// same way up and of the same shape.
#include "media_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>

using namespace vantrel::test;

namespace {

struct Row {
    const char* name;
    MarkedClip clip;
    std::array<int, 4> matrix{};   // a b c d of an MP4 display matrix; all 0: none
    int profile = 0;               // "256"
    int width = 0, height = 0;     // the output's size, where a row pins it
};

double rateOf(const std::string& rate)
{
    const double num = std::atof(rate.c_str());
    const std::size_t slash = rate.find('/');
    const double den = slash == std::string::npos ? 1 : std::atof(rate.c_str() + slash + 1);
    return den > 0 ? num / den : 0;
}

MarkedClip mp4(MarkedClip c)
{
    c.container = "mp4";
    return c;
}

const Row rows[] = {
    // A phone's portrait clip, shown turned a quarter clockwise, in the
    // profile's 640x480 and at the source's own size.
    {"turned 90 degrees, fitted", mp4({.seconds = 2, .width = 1280, .height = 720}), {0, 1, -1, 0}, 2, 270, 480},
    {"turned 90 degrees, own size", mp4({.seconds = 2}), {0, 1, -1, 0}, 3, 180, 320},
    {"turned 180 degrees", mp4({.seconds = 2}), {-1, 0, 0, -1}},
    {"turned 270 degrees", mp4({.seconds = 2}), {0, -1, 1, 0}},
    {"mirrored", mp4({.seconds = 2}), {-1, 0, 0, 1}},
    {"turned 90 degrees and mirrored", mp4({.seconds = 2}), {0, 1, 1, 0}},
    // The matrix in the pictures themselves (an H.264 display orientation message).
    {"turned and mirrored by the pictures' own matrix",
     {.seconds = 2, .extra = "-bsf:v h264_metadata=display_orientation=insert:rotate=180:flip=horizontal"}},
    {"1 fps", {.seconds = 4, .rate = "1"}},
    {"5 fps", {.rate = "5"}},
    {"12.5 fps", {.rate = "25/2"}},
    {"23.976 fps", {.rate = "24000/1001"}},
    {"29.97 fps", {.rate = "30000/1001"}},
    {"50 fps", {.rate = "50"}},
    {"59.94 fps", {.rate = "60000/1001"}},
    {"120 fps", {.rate = "120"}},
    {"variable frame rate", {.rate = "30", .variableRate = true}},
    {"sound 0.2 s after the picture", {.soundDelay = 0.2}},
    {"sound 0.5 s after the picture", {.soundDelay = 0.5}},
    {"sound 1 s after the picture", {.soundDelay = 1.0}},
    {"sound 0.5 s before the picture", {.soundDelay = -0.5}},
    {"sound packets without durations", {.audioCodec = "-c:a alac"}},
    {"sound only", {.container = "m4a", .rate = ""}},
    {"picture only", {.sampleRate = 0}},
    {"8 kHz mono", {.sampleRate = 8000, .layout = "mono"}},
    {"22.05 kHz stereo", {.sampleRate = 22050}},
    {"48 kHz 5.1", {.sampleRate = 48000, .layout = "5.1", .audioCodec = "-c:a flac"}},
    {"96 kHz 7.1", {.sampleRate = 96000, .layout = "7.1", .audioCodec = "-c:a flac"}},
    {"anamorphic pixels", {.width = 352, .height = 288, .sampleAspect = "16/11"}},
    {"one picture", {.seconds = 0.04, .sampleRate = 0, .flash = -1}},
    {"two hours at 1 fps", {.seconds = 7200, .rate = "1", .width = 64, .height = 36, .sampleRate = 0, .flash = 7000}},
    {"a slideshow with sound", {.seconds = 1200, .rate = "1", .width = 64, .height = 36, .sampleRate = 8000,
                                .layout = "mono", .flash = 1000}},
};

} // namespace

TEST(RealShapes, ShownAsPlayersShowThem)
{
    TempDir dir;
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const MarkedClip& clip = row.clip;
        const std::string in = dir.file(std::to_string(++index) + "." + clip.container);
        const std::string out = dir.file(std::to_string(index) + ".wmv");
        ASSERT_TRUE(makeMarkedClip(clip, in));
        if (row.matrix != std::array<int, 4>{}) {
            ASSERT_TRUE(setDisplayMatrix(in, row.matrix[0], row.matrix[1], row.matrix[2], row.matrix[3]));
        }
        const auto r = convert(in, out, row.profile);
        ASSERT_TRUE(r.completed) << r.message;
        EXPECT_TRUE(decodesCleanly(out));

        const bool picture = *clip.rate != 0, sound = clip.sampleRate > 0;
        bool sawPicture = false, sawSound = false;
        double frame = 0.05;   // the sync's tolerance: one output frame
        for (auto& s : probeStreams(out)) {
            if (s["codec_type"] == "video") {
                sawPicture = true;
                frame = 1 / rateOf(s["r_frame_rate"]);
            }
            sawSound |= s["codec_type"] == "audio";
        }
        ASSERT_EQ(sawPicture, picture);
        ASSERT_EQ(sawSound, sound);

        // The sound encoder's first frame and the padding of its last add up
        // to 0.1 s at most.
        EXPECT_NEAR(mediaEnd(out), mediaEnd(in), frame + 0.1);

        if (clip.flash >= 0) {
            // The marks as the source decodes, against the output's.
            const double near = clip.flash - 10;
            const double flash = picture ? flashTime(out, near) : -1, beep = sound ? beepTime(out, near) : -1;
            const double sourceFlash = picture ? flashTime(in, near) : -1, sourceBeep = sound ? beepTime(in, near) : -1;
            EXPECT_GT(picture ? sourceFlash : sourceBeep, 0);   // the marks are there to be found
            if (picture && sound) {
                EXPECT_NEAR(flash - beep, sourceFlash - sourceBeep, frame);
            }
            if (picture) {
                EXPECT_NEAR(flash, sourceFlash, frame + 0.05);
            }
            if (sound) {
                EXPECT_NEAR(beep, sourceBeep, frame + 0.05);
            }
        }

        if (picture) {
            const ShownPicture source = showPicture(in), shown = showPicture(out);
            EXPECT_EQ(shown.corners, source.corners);
            EXPECT_NEAR(shown.aspect, source.aspect, source.aspect * 0.03);
            if (row.width) {
                EXPECT_EQ(shown.width, row.width);
                EXPECT_EQ(shown.height, row.height);
            }
        }
    }
}
