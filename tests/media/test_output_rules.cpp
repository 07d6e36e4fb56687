// The rules that shape an output, as pure functions: frame size, frame
// rate, default output path, and the error message format.
#include "media/errors.h"
#include "media/output_format.h"
#include "media/output_path.h"
#include "media/profiles.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

using namespace vantrel::media;

TEST(OutputRules, FrameSizeFitsTheBoxKeepingDisplayAspect)
{
    struct Case { int w, h; AVRational sar; int boxW, boxH; int outW, outH; };
    const Case cases[] = {
        {640, 480, {1, 1}, 320, 240, 320, 240},     // 2:1 reduction
        {1280, 720, {1, 1}, 320, 240, 320, 180},    // wide source: width bound
        {1280, 720, {1, 1}, 640, 480, 640, 360},
        {160, 120, {1, 1}, 320, 240, 160, 120},     // never enlarged
        {720, 576, {16, 15}, 0, 0, 720, 540},       // sample aspect applied inside the source's size
        {720, 576, {64, 45}, 640, 480, 640, 360},   // anamorphic 16:9
        {321, 241, {1, 1}, 0, 0, 320, 240},         // odd sizes made even, inside the box
        {480, 640, {1, 1}, 320, 240, 180, 240},     // portrait: height bound
        {1, 1, {1, 1}, 320, 240, 2, 2},             // the smallest the encoder takes
        {640, 480, {0, 1}, 320, 240, 320, 240},     // unknown aspect: square pixels
    };
    for (const auto& c : cases) {
        const FrameSize s = fitFrameSize(c.w, c.h, c.sar, c.boxW, c.boxH);
        EXPECT_EQ(s.width, c.outW) << c.w << "x" << c.h << " in " << c.boxW << "x" << c.boxH;
        EXPECT_EQ(s.height, c.outH) << c.w << "x" << c.h << " in " << c.boxW << "x" << c.boxH;
        EXPECT_EQ(s.width % 2, 0);
        EXPECT_EQ(s.height % 2, 0);
    }
}

// A picture turned a quarter is fitted as shown: its sides and its pixels'
// aspect swap, and "the source's size" is the turned one.
TEST(OutputRules, TurnedPictureIsFittedAsShown)
{
    struct Case { int w, h; AVRational sar; bool transpose; int boxW, boxH; int outW, outH; };
    const Case cases[] = {
        {1280, 720, {1, 1}, true, 640, 480, 270, 480},    // a phone's portrait clip
        {1280, 720, {1, 1}, true, 0, 0, 720, 1280},       // the source's size, turned
        {1280, 720, {1, 1}, false, 640, 480, 640, 360},   // upside down or mirrored: the shape stays
        {720, 576, {16, 15}, true, 0, 0, 540, 720},       // the pixels' aspect inverts
        {720, 576, {64, 45}, true, 640, 480, 270, 480},
    };
    for (const auto& c : cases) {
        Orientation o;
        o.transpose = c.transpose;
        o.hflip = !c.transpose;
        const FrameSize s = fitShownSize(c.w, c.h, c.sar, o, c.boxW, c.boxH);
        EXPECT_EQ(s.width, c.outW) << c.w << "x" << c.h << " in " << c.boxW << "x" << c.boxH;
        EXPECT_EQ(s.height, c.outH) << c.w << "x" << c.h << " in " << c.boxW << "x" << c.boxH;
    }
}

TEST(OutputRules, FrameRateAtMostThirty)
{
    struct Case { AVRational in, out; };
    const Case cases[] = {
        {{30, 1}, {30, 1}},       {{25, 1}, {25, 1}},      {{24000, 1001}, {24000, 1001}},
        {{60, 1}, {30, 1}},       {{50, 1}, {25, 1}},      {{60000, 1001}, {30000, 1001}},
        {{120, 1}, {30, 1}},      {{100, 1}, {25, 1}},     {{0, 1}, {25, 1}},
        {{0, 0}, {25, 1}},        {{90000, 1}, {25, 1}},   {{1, 2}, {25, 1}},
    };
    for (const auto& c : cases) {
        const AVRational r = outputFrameRate(c.in);
        EXPECT_EQ(av_cmp_q(r, c.out), 0) << c.in.num << "/" << c.in.den << " gave " << r.num << "/" << r.den;
        EXPECT_LE(av_q2d(r), 30.0);
    }
}

TEST(OutputRules, DefaultOutputPath)
{
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\clips\\holiday.avi", "C:\\clips\\holiday.wmv"},
        {"C:\\clips\\HOLIDAY.AVI", "C:\\clips\\HOLIDAY.wmv"},
        {"C:\\clips\\holiday.tar.avi", "C:\\clips\\holiday.tar.wmv"},
        {"C:\\clips\\holiday", "C:\\clips\\holiday.wmv"},
        {"C:\\clips.old\\holiday", "C:\\clips.old\\holiday.wmv"},
        {"C:\\clips\\holiday.", "C:\\clips\\holiday.wmv"},
        {"C:\\clips\\.avi", "C:\\clips\\.wmv"},
        {"C:holiday", "C:holiday.wmv"},
        {"/home/me/clips.old/holiday", "/home/me/clips.old/holiday.wmv"},
        {"/home/me/clip.MP4", "/home/me/clip.wmv"},
        {"archive.tar.gz", "archive.tar.wmv"},
        {"movie.WMV", "movie.wmv"},
        {"", ".wmv"},
        {"/tmp/\xc3\xa9t\xc3\xa9.avi", "/tmp/\xc3\xa9t\xc3\xa9.wmv"},
        {"/tmp/.hidden", "/tmp/.wmv"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(defaultOutputPath(in), out) << in;
}

TEST(OutputRules, ErrorMessageIsTextThenCode)
{
    EXPECT_EQ(EDirectShowException(AVERROR_INVALIDDATA).message(),
              "Invalid data found when processing input ($BEBBB1B7).");
    // The text is taken literally, percent signs included.
    EXPECT_EQ(EDirectShowException(-1, "100% wrong").message(), "100% wrong ($FFFFFFFF).");
    EXPECT_EQ(EDirectShowException(E_VT_NO_STREAM).code(), E_VT_NO_STREAM);
    EXPECT_TRUE(EDirectShowException(E_VT_NO_STREAM).inheritsFrom("Exception"));
    EXPECT_EQ(EDirectShowException(E_VT_NO_STREAM).className(), "EDirectShowException");
    EXPECT_EQ(check(S_FALSE), S_FALSE);
    EXPECT_THROW(check(AVERROR(ENOENT)), EDirectShowException);
    // Every code of our own has a text of its own and is a failure.
    for (HRESULT hr : {E_VT_NO_STREAM, E_VT_NOT_A_FILE, E_VT_NO_OUTPUT, E_VT_SAME_FILE, E_VT_NOT_RENDERED,
                       E_VT_RUNNING, E_VT_INPUT_CUT, E_VT_NOTHING_WRITTEN, E_VT_ABORTED, E_VT_DECODER,
                       E_VT_NO_DURATION}) {
        EXPECT_TRUE(failed(hr));
        EXPECT_EQ(errorText(hr).find("Unknown error"), std::string::npos) << hexCode(hr);
    }
}

TEST(OutputRules, ProfileTable)
{
    const auto& t = profileTable();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_STREQ(t[0].caption, "256");
    EXPECT_STREQ(t[3].caption, "Best VBR");
    EXPECT_EQ(findProfile(wmp_V80_768Video)->boxWidth, 640);
    EXPECT_EQ(findProfile(static_cast<TWMPofiles8>(5)), nullptr);
    EXPECT_EQ(profileByIndex(4), nullptr);
    EXPECT_EQ(profileByIndex(-1), nullptr);
}
