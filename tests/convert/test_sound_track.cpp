// Which sound track goes into the output: by default the one a player
// takes, or the one --audio names (the Nth, or the first in a language).
// Each track is a sine of its own pitch; the output's sound is decoded and
// its pitch tells which track it came from.
#include "media_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

using namespace vantrel::test;

namespace {

const std::string tool = VANTREL_CONVERT;

// The pitch of the output's sound, in Hz, from its zero crossings.
double pitchOf(const std::string& file, const TempDir& dir)
{
    const std::string raw = dir.file("sound.f32");
    run("ffmpeg -v error -y -i " + quote(file) + " -map 0:a -ac 1 -ar 44100 -f f32le " + quote(raw));
    const std::string bytes = slurp(raw);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    // The middle: away from the encoder's start and end.
    const size_t from = samples.size() / 4, to = samples.size() * 3 / 4;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i)
        crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    return to > from ? crossings / 2.0 / ((to - from) / 44100.0) : 0;
}

// `tracks` sines of the given pitches and languages beside a picture;
// `defaultTrack` (from 0) is the one flagged default, -1 for none.
bool makeTracks(const std::string& file, const std::vector<std::pair<int, const char*>>& tracks, int defaultTrack)
{
    std::string args = "-f lavfi -i testsrc2=size=160x120:rate=15:duration=2";
    std::string maps = " -map 0:v";
    for (size_t i = 0; i < tracks.size(); ++i) {
        args += " -f lavfi -i sine=frequency=" + std::to_string(tracks[i].first) + ":duration=2";
        maps += " -map " + std::to_string(i + 1) + ":a";
    }
    args += maps + " -c:v mpeg4 -c:a aac";
    for (size_t i = 0; i < tracks.size(); ++i) {
        const std::string n = std::to_string(i);
        args += " -metadata:s:a:" + n + " language=" + tracks[i].second + " -disposition:a:" + n +
                (static_cast<int>(i) == defaultTrack ? " default" : " 0");
    }
    return makeMedia(args, file);
}

} // namespace

TEST(SoundTrack, DefaultAndChosenTracks)
{
    TempDir dir;
    // Five languages alike, none flagged: a player takes the first.
    const std::string languages = dir.file("languages.mkv");
    ASSERT_TRUE(makeTracks(languages, {{300, "fre"}, {500, "eng"}, {700, "ger"}, {900, "spa"}, {1100, "eng"}}, -1));
    // A main track and a commentary, the second flagged default.
    const std::string commentary = dir.file("commentary.mkv");
    ASSERT_TRUE(makeTracks(commentary, {{400, "eng"}, {800, "eng"}}, 1));

    struct Case {
        std::string input;
        std::string option;
        int status;
        double pitch;        // 0: no output
        std::string says;    // in the summary line, or the failure
        std::string record;  // in the JSON record
    };
    const Case cases[] = {
        {languages, "", 0, 300, "sound track 1 of 5 (fre)", "\"audio_track\":1,\"audio_tracks\":5,\"audio_language\":\"fre\""},
        {languages, "--audio=eng", 0, 500, "sound track 2 of 5 (eng)", "\"audio_track\":2,"},
        {languages, "--audio=4", 0, 900, "sound track 4 of 5 (spa)", "\"audio_language\":\"spa\""},
        {languages, "--audio=DE", 0, 700, "sound track 3 of 5 (ger)", "\"audio_track\":3,"},
        {commentary, "", 0, 800, "sound track 2 of 2 (eng)", "\"audio_track\":2,"},
        {commentary, "--audio=1", 0, 400, "sound track 1 of 2 (eng)", "\"audio_track\":1,"},
        {languages, "--audio=jpn", 1, 0, "has no sound track in \"jpn\" (its tracks' languages: fre, eng, ger, spa, eng)",
         "\"status\":\"failed\""},
        {commentary, "--audio=3", 1, 0, "has no sound track 3 (it has 2)", "\"status\":\"failed\""},
    };
    for (const auto& c : cases) {
        const std::string out = dir.file("out.wmv");
        std::remove(out.c_str());
        int status = 0;
        const std::string json = run(quote(tool) + " --json " + c.option + " -o " + quote(out) + " " + quote(c.input) +
                                         " 2>" + quote(dir.file("err.txt")),
                                     &status);
        const std::string err = slurp(dir.file("err.txt"));
        const std::string row = c.input.substr(c.input.rfind('/') + 1) + " " + c.option;
        EXPECT_EQ(status, c.status) << row << ": " << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << row << ": " << err;
        EXPECT_NE(json.find(c.record), std::string::npos) << row << ": " << json;
        if (c.pitch > 0)
            EXPECT_NEAR(pitchOf(out, dir), c.pitch, c.pitch * 0.03) << row;
        else
            EXPECT_NE(access(out.c_str(), F_OK), 0) << row;
    }
}
