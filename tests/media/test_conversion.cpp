// Whole conversions of generated sources through the graph; every output is
// checked by probing and decoding it with the ffmpeg tools.
#include "media_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace vantrel;
using namespace vantrel::test;

namespace {

TempDir* dir = nullptr;

const char* kClip = "-f lavfi -i testsrc2=size=640x480:rate=30:duration=3 -f lavfi -i sine=frequency=440:duration=3 "
                    "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest";

class Converting : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir = new TempDir; }
    static void TearDownTestSuite() { delete dir; }
};

struct Expect {
    int streams;
    int width, height;       // 0: no video
    const char* frameRate;   // as ffprobe gives r_frame_rate
    bool audio;
};

void expectOutput(const std::string& file, const Expect& e, double seconds)
{
    const auto streams = probeStreams(file);
    ASSERT_EQ(static_cast<int>(streams.size()), e.streams) << file;
    EXPECT_EQ(probeFormat(file)["format_name"], "asf");
    bool sawVideo = false, sawAudio = false;
    for (auto s : streams) {
        if (s["codec_type"] == "video") {
            sawVideo = true;
            EXPECT_EQ(s["codec_name"], "wmv2");
            EXPECT_EQ(std::atoi(s["width"].c_str()), e.width);
            EXPECT_EQ(std::atoi(s["height"].c_str()), e.height);
            EXPECT_EQ(s["r_frame_rate"], e.frameRate);
        } else if (s["codec_type"] == "audio") {
            sawAudio = true;
            EXPECT_EQ(s["codec_name"], "wmav2");
            EXPECT_EQ(s["sample_rate"], "44100");
            EXPECT_EQ(s["channels"], "2");
        }
    }
    EXPECT_EQ(sawVideo, e.width > 0);
    EXPECT_EQ(sawAudio, e.audio);
    int frames = 0;
    EXPECT_TRUE(decodesCleanly(file, &frames)) << file;
    if (e.width > 0) {
        int num = 0, den = 1;
        std::sscanf(e.frameRate, "%d/%d", &num, &den);
        EXPECT_NEAR(frames, seconds * num / den, 2) << file;
    }
    EXPECT_NEAR(std::atof(probeFormat(file)["duration"].c_str()), seconds, 0.25) << file;
}

// The longest run of pictures from one key frame to the next (or to the
// end), as the decoder's demuxer sees the packets' key flags.
int longestGroup(const std::string& file)
{
    const std::string flags =
        run("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 " + quote(file));
    int longest = 0, current = 0;
    bool first = true;
    for (std::size_t at = 0; at < flags.size();) {
        const std::size_t end = std::min(flags.find('\n', at), flags.size());
        const bool key = flags.compare(at, 1, "K") == 0;
        if (first && !key)
            return -1;   // a stream must open with a key frame
        first = false;
        current = key ? 1 : current + 1;
        longest = std::max(longest, current);
        at = end + 1;
    }
    return longest;
}

} // namespace

TEST_F(Converting, EveryProfileGivesItsSizeRateAndStreams)
{
    const std::string in = dir->file("clip.mp4");
    ASSERT_TRUE(makeMedia(kClip, in));
    const Expect expected[] = {
        {2, 320, 240, "30/1", true},
        {2, 320, 240, "30/1", true},
        {2, 640, 480, "30/1", true},
        {2, 640, 480, "30/1", true},
    };
    for (int p = 0; p < 4; ++p) {
        const std::string out = dir->file("clip" + std::to_string(p) + ".wmv");
        const auto r = convert(in, out, p);
        ASSERT_TRUE(r.completed) << r.message;
        expectOutput(out, expected[p], 3.0);
        // Key frames every 2 s at a constant rate, every 12 pictures at a
        // fixed quantiser.
        EXPECT_EQ(longestGroup(out), p < 3 ? 60 : 12) << out;
    }
}

TEST_F(Converting, SourcesOfEveryShape)
{
    struct Case {
        const char* name;
        const char* args;
        int profile;
        Expect expect;
    };
    const Case cases[] = {
        {"fast.mp4", "-f lavfi -i testsrc2=size=320x240:rate=60:duration=2 -c:v libx264 -pix_fmt yuv420p", 0,
         {1, 320, 240, "30/1", false}},
        {"ntsc.mp4", "-f lavfi -i testsrc2=size=320x240:rate=30000/1001:duration=2 -c:v mpeg4", 0,
         {1, 320, 240, "30000/1001", false}},
        {"mono.mkv",
         "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i sine=sample_rate=22050:duration=2 "
         "-c:v mpeg4 -c:a libvorbis -ac 1",
         1, {2, 320, 240, "25/1", true}},
        {"surround.mkv",
         "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i "
         "anoisesrc=duration=2:sample_rate=48000 -filter_complex '[1]pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0[a]' "
         "-map 0 -map '[a]' -c:v mpeg4 -c:a ac3",
         1, {2, 320, 240, "25/1", true}},
        {"sound.wav", "-f lavfi -i sine=duration=2:sample_rate=8000", 2, {1, 0, 0, "", true}},
        {"mjpeg.avi",
         "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i sine=duration=2 -c:v mjpeg "
         "-pix_fmt yuvj420p -c:a pcm_s16le",
         2, {2, 320, 240, "25/1", true}},
        {"anamorphic.mkv",
         "-f lavfi -i testsrc2=size=720x576:rate=25:duration=2 -vf setsar=16/15 -c:v mpeg4", 3,
         {1, 720, 540, "25/1", false}},
        {"odd.mkv", "-f lavfi -i testsrc2=size=321x241:rate=25:duration=2 -c:v ffv1", 3,
         {1, 320, 240, "25/1", false}},
        {"wide.mp4", "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=2 -c:v libx264 -pix_fmt yuv420p", 1,
         {1, 320, 180, "25/1", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir->file(c.name);
        ASSERT_TRUE(makeMedia(c.args, in));
        const std::string out = in + ".wmv";
        const auto r = convert(in, out, c.profile);
        ASSERT_TRUE(r.completed) << r.message;
        expectOutput(out, c.expect, 2.0);
    }
}

TEST_F(Converting, ConstantRateProfilesKeepTheirTotalRate)
{
    const std::string in = dir->file("thirty.mp4");
    ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=640x480:rate=30:duration=30 -f lavfi -i "
                          "sine=frequency=440:duration=30 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest",
                          in));
    const double nominal[] = {256000, 384000, 768000};
    for (int p = 0; p < 3; ++p) {
        const std::string out = dir->file("thirty" + std::to_string(p) + ".wmv");
        const auto r = convert(in, out, p);
        ASSERT_TRUE(r.completed) << r.message;
        const double rate = std::atof(probeFormat(out)["bit_rate"].c_str());
        EXPECT_NEAR(rate / nominal[p], 1.0, 0.05) << "profile " << p << ": " << rate << " bit/s";
    }
}

namespace {

// Every picture of these sources has a brightness of its own (n is the
// picture's number), so a picture shown at the wrong time or a missing one
// is far from the one it should be.
const char* kNumbered = "eq=brightness='mod(n*37\\,128)/256-0.25':eval=frame";

// The lowest PSNR-Y of any picture of `a` against `b`'s picture of the
// same number.
double worstPsnr(const std::string& a, const std::string& b)
{
    const std::string log = run("ffmpeg -nostdin -v error -i " + quote(a) + " -i " + quote(b) +
                                " -filter_complex \"[0:v]setpts=N[a];[1:v]setpts=N[b];[a][b]psnr=stats_file=-\" "
                                "-f null - 2>&1");
    double worst = 1000;
    for (std::size_t at = log.find("psnr_y:"); at != std::string::npos; at = log.find("psnr_y:", at + 1))
        worst = std::min(worst, std::atof(log.c_str() + at + 7));
    return worst;
}

} // namespace

// Fast sources of which the run leaves pictures undecoded (pictures no
// other refers to, which the frame rate change drops): every output picture
// at its time, none missing, and each the very picture that the source's
// twin without such pictures (every picture referred to, nothing left out)
// gives.
TEST_F(Converting, PicturesLeftUndecodedAreThoseTheRateDrops)
{
    struct Case {
        const char* name;
        const char* source;   // lavfi source, before the numbering
        const char* codec;
        const char* twin;     // the codec's arguments for the twin
        int profile;
        int width, height;
        int rate;
    };
    const Case cases[] = {
        {"fast.mp4", "testsrc2=size=320x240:rate=60",
         "-c:v libx264 -pix_fmt yuv420p -x264-params bframes=3:b-adapt=0:b-pyramid=none",
         "-c:v libx264 -pix_fmt yuv420p -bf 0", 0, 320, 240, 30},
        {"fast-pyramid.mkv", "testsrc2=size=320x240:rate=60", "-c:v libx264 -pix_fmt yuv420p -bf 3",
         "-c:v libx264 -pix_fmt yuv420p -bf 0", 0, 320, 240, 30},
        {"slow-motion.ts", "testsrc2=size=640x480:rate=120", "-c:v mpeg2video -q:v 3 -bf 3",
         "-c:v mpeg2video -q:v 3 -bf 0", 0, 320, 240, 30},
    };
    const double seconds = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto make = [&](const char* codec, const std::string& file) {
            return makeMedia(std::string("-f lavfi -i ") + c.source + ",format=yuv420p," + kNumbered + " -t 2 " + codec,
                             file);
        };
        const std::string in = dir->file(c.name);
        ASSERT_TRUE(make(c.codec, in));
        const std::string out = in + ".wmv";
        const auto r = convert(in, out, c.profile);
        ASSERT_TRUE(r.completed) << r.message;
        expectOutput(out, {1, c.width, c.height, (std::to_string(c.rate) + "/1").c_str(), false}, seconds);

        // Every picture at its time, in whole milliseconds as ASF keeps them.
        const std::string times = run("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 " +
                                      quote(out));
        int k = 0;
        for (std::size_t at = 0; at < times.size(); ++k) {
            const double t = std::atof(times.c_str() + at);
            EXPECT_NEAR(t, std::floor(k * 1000.0 / c.rate) / 1000, 0.0011) << "picture " << k;
            at = times.find('\n', at);
            at = at == std::string::npos ? times.size() : at + 1;
        }
        EXPECT_EQ(k, static_cast<int>(seconds * c.rate));

        const std::string twin = dir->file(std::string("twin-") + c.name);
        ASSERT_TRUE(make(c.twin, twin));
        const auto t = convert(twin, twin + ".wmv", c.profile);
        ASSERT_TRUE(t.completed) << t.message;
        EXPECT_GT(worstPsnr(out, twin + ".wmv"), 24.0);
    }
}

// "Best VBR" at large sizes runs on two encoder lanes that hold only a few
// pictures each, so a lane takes its group while the other still encodes
// the group before: every picture must still come out once, in order, at
// its time, with a key frame at each group's start and nowhere else (the
// pattern has no cut), and be the source's own picture (its neighbours
// differ by some 25 dB). The clips end within a group, and the sound's
// packets interleave with the pictures'.
TEST_F(Converting, LargePicturesOnTwoLanesKeepEveryPictureInPlace)
{
    struct Case {
        const char* name;
        int width, height;
        int rate;
    };
    const Case cases[] = {
        {"lanes720.mkv", 1280, 720, 25},
        {"lanes576.mkv", 1024, 576, 30},
    };
    const double seconds = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir->file(c.name);
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=" + size + ":rate=" + std::to_string(c.rate) +
                                  " -f lavfi -i sine=frequency=440 -t 3 " +
                                  "-c:v libx264 -crf 12 -pix_fmt yuv420p -c:a pcm_s16le",
                              in));
        const std::string out = in + ".wmv";
        const auto r = convert(in, out, 3);
        ASSERT_TRUE(r.completed) << r.message;
        expectOutput(out, {2, c.width, c.height, (std::to_string(c.rate) + "/1").c_str(), true}, seconds);

        // Packets in order, each picture at its time in whole milliseconds,
        // a key frame at every twelfth picture.
        const std::string packets = run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags "
                                        "-of csv=p=0 " + quote(out));
        // (Times are counted from the first picture's: the file's own start
        // is the muxer's business.)
        const double start = std::atof(packets.c_str());
        int k = 0;
        for (std::size_t at = 0; at < packets.size(); ++k) {
            SCOPED_TRACE("picture " + std::to_string(k));
            const std::size_t comma = packets.find(',', at);
            ASSERT_NE(comma, std::string::npos);
            EXPECT_NEAR(std::atof(packets.c_str() + at) - start, std::floor(k * 1000.0 / c.rate) / 1000, 0.0011);
            EXPECT_EQ(packets[comma + 1] == 'K', k % 12 == 0);
            at = packets.find('\n', at);
            at = at == std::string::npos ? packets.size() : at + 1;
        }
        EXPECT_EQ(k, static_cast<int>(seconds * c.rate));
        EXPECT_GT(worstPsnr(out, in), 40.0);
    }
}
