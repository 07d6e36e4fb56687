// Damaged files as they come in real life, made from clean ones with a fixed
// seed: flipped bits, files cut short, zeroed blocks, files joined. Whatever
// the damage, every run ends in time, and either refuses the file (exit 1,
// nothing written) or writes a file that decodes to its end; nothing is left
// beside the output and the input is never changed. A damaged file that
// `ffmpeg` itself converts in full must be converted, to about its length.
#include "media_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>

using namespace vantrel::test;

namespace {

const std::string tool = VANTREL_CONVERT;

double duration(const std::string& file)
{
    return std::atof(probeFormat(file)["duration"].c_str());
}

} // namespace

TEST(Mutations, EveryDamagedFileEndsCleanly)
{
    TempDir dir;
    const std::string sources = "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=sample_rate=44100 -t 3 ";
    const std::string fast = "-f lavfi -i testsrc2=size=640x480:rate=60 -f lavfi -i sine=sample_rate=44100 -t 3 ";
    const std::vector<std::pair<std::string, std::string>> clean = {
        {"clip.mp4", sources + "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac"},
        {"clip.ts", sources + "-c:v mpeg2video -c:a mp2"},
        {"clip.avi", sources + "-c:v mpeg4 -c:a mp3"},
        {"clip.flv", sources + "-c:v flv1 -c:a mp3 -ar 44100"},
        {"clip.wmv", sources + "-c:v wmv2 -c:a wmav2"},
        // Their pictures that the frame rate drops are left undecoded.
        {"fast.ts", fast + "-c:v mpeg2video -bf 2 -c:a mp2"},
        {"fast.avi", fast + "-c:v mpeg4 -bf 2 -c:a mp3"},
        {"fast.mp4", fast + "-c:v libx264 -preset ultrafast -bf 3 -pix_fmt yuv420p -c:a aac"},
    };
    constexpr double kLength = 3.0;
    std::vector<std::string> damaged;
    std::mt19937 random(20261212);
    for (const auto& [name, args] : clean) {
        ASSERT_TRUE(makeMedia(args, dir.file(name)));
        const std::string bytes = slurp(dir.file(name));
        const auto at = [&](size_t from = 0) {
            return std::uniform_int_distribution<size_t>(from, bytes.size() - 1)(random);
        };
        const auto save = [&](const std::string& label, const std::string& content) {
            damaged.push_back(label + "-" + name);
            write(dir.file(damaged.back()), content);
        };
        // One bit in the first kilobyte (headers, timestamps' first values),
        // then a handful anywhere.
        for (int variant = 0; variant < 3; ++variant) {
            std::string flipped = bytes;
            const int flips = variant == 0 ? 1 : 8;
            for (int i = 0; i < flips; ++i) {
                const size_t where = variant == 0 ? at() % std::min<size_t>(1024, bytes.size()) : at();
                flipped[where] = static_cast<char>(flipped[where] ^ (1 << (random() % 8)));
            }
            save("flip" + std::to_string(variant), flipped);
        }
        save("cut", bytes.substr(0, at(bytes.size() / 10)));
        std::string zeroed = bytes;
        const size_t from = at();
        std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(from),
                  zeroed.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), from + 4096)), '\0');
        save("zero", zeroed);
        save("twice", bytes + bytes);
    }

    for (const auto& name : damaged) {
        SCOPED_TRACE(name);
        const std::string input = dir.file(name);
        const std::string before = slurp(input);
        const std::string out = dir.file(name + ".wmv");
        // What `ffmpeg` makes of it, as the measure of a recoverable file.
        const std::string reference = dir.file(name + ".ffmpeg.wmv");
        const bool recoverable = makeMedia("-i " + quote(input) + " -c:v wmv2 -c:a wmav2", reference) &&
                                 duration(reference) >= kLength * 0.9;
        const double referenceLength = recoverable ? duration(reference) : 0;
        std::remove(reference.c_str());
        const auto present = entries(dir.path());
        int status = 0;
        const std::string err =
            run("timeout 120 " + quote(tool) + " -p 0 " + quote(input) + " -o " + quote(out) + " 2>&1 >/dev/null",
                &status);
        ASSERT_TRUE(status == 0 || status == 1) << "ended with " << status << ": " << err;
        if (recoverable) {
            EXPECT_EQ(status, 0) << "ffmpeg converts it in full: " << err;
            EXPECT_NEAR(duration(out), referenceLength, referenceLength * 0.1);
        }
        if (status == 0) {
            EXPECT_TRUE(decodesCleanly(out)) << err;
        } else {
            EXPECT_NE(access(out.c_str(), F_OK), 0) << "a failed run left " << out;
            EXPECT_FALSE(err.empty());
        }
        EXPECT_EQ(slurp(input), before) << "the input was changed";
        EXPECT_EQ(leftBehind(dir.path(), present, {name + ".wmv"}), "");
    }
}
