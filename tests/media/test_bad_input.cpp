// Bad input and unsafe output paths: every failure gives a clear message
// and a code, nothing crashes, the input is never touched, and no partial
// or temporary file is left behind.
#include "media_fixture.h"

#include "media/errors.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

extern "C" {
#include <libavutil/error.h>
}

using namespace vantrel;
using namespace vantrel::media;
using namespace vantrel::test;

// Each case builds its input and output path, takes snapshots, runs the conversion, then checks
// the failure code, stage and message, that the input bytes are unchanged, that nothing new sits
// in the output folder or the temporary folder, and that an output path which already existed
// keeps its mode and inode.
TEST(BadInput, EveryFailureIsClearAndLeavesNothing)
{
    TempDir dir;
    const std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i sine=duration=2 "
                          "-c:v mpeg4 -c:a aac -shortest",
                          clip));
    const std::string ts = dir.file("clip.ts");
    ASSERT_TRUE(makeMedia("-i " + quote(clip) + " -c copy", ts));

    // A code of 0 checks only that the code is negative; an empty stage skips the stage check; an
    // empty `mentions` always passes, because find("") returns 0.
    struct Case {
        const char* name;
        std::function<std::string()> input;      // makes the input, returns its path
        std::function<std::string()> output;     // the output path
        HRESULT code;                            // expected code; 0: any failure
        const char* stage;                       // where it fails: "render", "play" or "run"
        const char* mentions;                    // a word the message must hold ("" none)
    };
    // The folder holds the default output and is listed before each run, so that any partial or
    // temporary file left there shows up in leftBehind.
    const std::string outFolder = dir.file("out");
    mkdir(outFolder.c_str(), 0755);
    const auto defaultOut = [&] { return outFolder + "/out.wmv"; };
    const Case cases[] = {
        {"missing file", [&] { return dir.file("missing.mp4"); }, defaultOut, AVERROR(ENOENT), "render",
         "missing.mp4"},
        {"directory", [&] { return dir.path(); }, defaultOut, E_VT_NOT_A_FILE, "render", "regular file"},
        {"zero bytes", [&] { write(dir.file("empty.mp4"), ""); return dir.file("empty.mp4"); }, defaultOut, 0,
         "render", "empty.mp4"},
        {"text file",
         [&] { write(dir.file("notes.txt"), "Shopping list\nmilk\neggs\n"); return dir.file("notes.txt"); },
         defaultOut, AVERROR_INVALIDDATA, "render", "notes.txt"},
        {"truncated mp4",
         [&] {
             // Keeping only the first half of the file cuts the container mid-way, so the code is
             // left at 0 and any failure is accepted.
             const std::string whole = slurp(clip);
             write(dir.file("cut.mp4"), whole.substr(0, whole.size() / 2));
             return dir.file("cut.mp4");
         },
         defaultOut, 0, "render", "cut.mp4"},
        {"codec not available",
         [&] {
             // A codec tag nobody knows, patched into an ordinary file.
             makeMedia("-f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -c:v mpeg4", dir.file("alien.avi"));
             // Each pass searches again from the start, and the loop ends because "ZZZZ" cannot
             // contain "FMP4".
             std::string bytes = slurp(dir.file("alien.avi"));
             for (size_t at; (at = bytes.find("FMP4")) != std::string::npos;)
                 bytes.replace(at, 4, "ZZZZ");
             write(dir.file("alien.avi"), bytes);
             return dir.file("alien.avi");
         },
         defaultOut, E_VT_DECODER, "render", "decoder is available for the input's codec (ZZZZ)"},
        {"neither video nor audio",
         [&] {
             write(dir.file("words.srt"), "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n");
             return dir.file("words.srt");
         },
         defaultOut, E_VT_NO_STREAM, "render", "neither video nor audio"},
        {"empty output path", [&] { return clip; }, [] { return std::string(); }, E_VT_NO_OUTPUT, "render",
         "output"},
        {"output folder missing", [&] { return clip; }, [&] { return dir.file("nowhere/out.wmv"); },
         AVERROR(ENOENT), "render", "nowhere"},
        {"output folder not writable", [&] { return clip; },
         [&] {
             // Root ignores the 0555 mode, so a path under /proc stands in for it; the failure
             // differs then, and the case checks neither code, stage nor words.
             if (geteuid() == 0)
                 return std::string("/proc/vantrel-out.wmv");   // root may write anywhere else
             const std::string locked = dir.file("locked");
             mkdir(locked.c_str(), 0555);
             return locked + "/out.wmv";
         },
         0, "", ""},
        {"output names the input",
         [&] {
             // A real WMV at the very path that is also the output, so refusing it can only come
             // from noticing that both names point to one file.
             makeMedia("-i " + quote(clip) + " -c:v wmv2 -c:a wmav2", dir.file("same.wmv"));
             return dir.file("same.wmv");
         },
         [&] { return dir.file("same.wmv"); }, E_VT_SAME_FILE, "render", "same.wmv"},
        {"output links to the input", [&] { return clip; },
         [&] {
             // The link resolves to the clip, so writing through it would overwrite the input.
             symlink(clip.c_str(), dir.file("link.wmv").c_str());
             return dir.file("link.wmv");
         },
         E_VT_SAME_FILE, "render", "input file"},
        {"output is a folder", [&] { return clip; }, [&] { return outFolder; }, AVERROR(EISDIR), "render",
         "folder"},
        // Special files are never replaced by a regular one (as root, -o
        // /dev/null would otherwise replace the system's /dev/null).
        {"output is a device node", [&] { return clip; },
         [&] {
             const std::string node = dir.file("null.wmv");
             // When mknod is refused, the FIFO still exercises the "not a regular file" refusal
             // with the same code.
             if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                 mkfifo(node.c_str(), 0666);   // no right to make nodes: a FIFO stands in
             return node;
         },
         E_VT_NOT_A_FILE, "render", "not a regular file"},
        {"output is a FIFO", [&] { return clip; },
         [&] {
             mkfifo(dir.file("pipe.wmv").c_str(), 0666);
             return dir.file("pipe.wmv");
         },
         E_VT_NOT_A_FILE, "render", "not a regular file"},
        {"output is a socket", [&] { return clip; },
         [&] {
             // Binding creates the socket's file on disk, and closing the descriptor leaves that
             // file in place, so the output path exists as a socket.
             const int s = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::snprintf(address.sun_path, sizeof address.sun_path, "%s", dir.file("sock.wmv").c_str());
             bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
             close(s);
             return dir.file("sock.wmv");
         },
         E_VT_NOT_A_FILE, "render", "not a regular file"},
        {"output is a link to nothing", [&] { return clip; },
         [&] {
             // The link's target is never created, so the link is all that exists at the output
             // path.
             symlink(dir.file("nothing-here").c_str(), dir.file("dangling.wmv").c_str());
             return dir.file("dangling.wmv");
         },
         AVERROR(ENOENT), "render", "link to nothing"},
        {"output may not be written", [&] { return clip; },
         [&] {
             // Root may write it, so for root it is a plain replacement.
             write(dir.file("readonly.wmv"), "keep");
             chmod(dir.file("readonly.wmv").c_str(), 0444);
             // Root could replace a 0444 file, so root gets /proc/version instead, and its stage
             // and words go unchecked.
             return geteuid() == 0 ? std::string("/proc/version") : dir.file("readonly.wmv");
         },
         0, geteuid() == 0 ? "" : "render", geteuid() == 0 ? "" : "cannot be replaced"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = c.input();
        const std::string out = c.output();
        struct stat before {};
        // Only a regular file is read and compared later, so missing files and the directory case
        // skip the byte check.
        const bool inputExists = stat(in.c_str(), &before) == 0 && S_ISREG(before.st_mode);
        const std::string inputBytes = inputExists ? slurp(in) : std::string();
        struct stat outBefore {};
        // lstat rather than stat, so for link.wmv and dangling.wmv the link itself is checked
        // afterwards, not its target.
        const bool outputExisted = lstat(out.c_str(), &outBefore) == 0;
        // Both listings are taken before the run, so leftBehind can name exactly the entries that
        // the failed run added.
        const auto presentOut = entries(outFolder);
        const auto present = entries(dir.path());

        // Profile 0 for every case; the failures are all meant to come before any encoding choice
        // matters.
        const auto r = convert(in, out, 0);
        EXPECT_FALSE(r.completed);
        EXPECT_LT(r.code, 0);
        if (c.code != 0) {
            EXPECT_EQ(r.code, c.code) << r.message;
        }
        if (*c.stage) {
            EXPECT_EQ(r.stage, c.stage) << r.message;
        }
        // Every message must end with the code in hex, for example "... ($" followed by
        // hexCode(code) and ")."
        EXPECT_NE(r.message.find(" ($" + hexCode(r.code) + ")."), std::string::npos) << r.message;
        EXPECT_NE(r.message.find(c.mentions), std::string::npos) << r.message;
        // "Unknown error" would mean a code reached the message without a text of its own.
        EXPECT_EQ(r.message.find("Unknown error"), std::string::npos) << r.message;
        if (inputExists) {
            EXPECT_EQ(slurp(in), inputBytes) << "the input was touched";
        }
        EXPECT_EQ(leftBehind(outFolder, presentOut), "");
        EXPECT_EQ(leftBehind(dir.path(), present), "");
        struct stat outAfter {};
        // An equal inode and mode show that the path was neither deleted nor swapped for a new
        // file by a rename over it.
        if (outputExisted) {
            ASSERT_EQ(lstat(out.c_str(), &outAfter), 0) << "the output path was removed";
            EXPECT_EQ(outAfter.st_mode, outBefore.st_mode) << "the output path was replaced";
            EXPECT_EQ(outAfter.st_ino, outBefore.st_ino) << "the output path was replaced";
        }
    }
    // A refused run leaves an earlier file at the output path as it was.
    write(defaultOut(), "earlier output");
    // The input is missing, so the run is refused before it writes anything, and the earlier bytes
    // must survive.
    EXPECT_FALSE(convert(dir.file("missing.mp4"), defaultOut(), 0).completed);
    EXPECT_EQ(slurp(defaultOut()), "earlier output");
}

// Damaged but readable sources must still convert to completion, with the broken stretch skipped
// rather than ending the run.
TEST(BadInput, DamagedFilesAreDecodedPast)
{
    TempDir dir;
    const std::string ts = dir.file("clip.ts");
    ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -f lavfi -i sine=duration=4 "
                          "-c:v mpeg4 -c:a mp2 -shortest",
                          ts));
    std::string bytes = slurp(ts);
    // Garbage over a stretch in the middle, as a bad sector or a broken
    // download leaves it.
    std::string corrupt = bytes;
    // Up to 20000 bytes from the middle are overwritten with a pattern computed from each index;
    // the second bound keeps small files within range.
    for (size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 20000 && i < corrupt.size(); ++i)
        corrupt[i] = static_cast<char>((i * 7919) & 0xff);
    write(dir.file("corrupt.ts"), corrupt);
    // And a file cut short.
    write(dir.file("cut.ts"), bytes.substr(0, bytes.size() * 2 / 3));

    // Both the corrupted file and the file cut to two thirds must finish.
    for (const char* name : {"corrupt.ts", "cut.ts"}) {
        SCOPED_TRACE(name);
        const std::string out = dir.file(std::string(name) + ".wmv");
        const auto r = convert(dir.file(name), out, 0);
        // ASSERT stops this name's checks if the run failed, since there would be no output to
        // decode.
        ASSERT_TRUE(r.completed) << r.message;
        int frames = 0;
        EXPECT_TRUE(decodesCleanly(out, &frames));
        // At 25 frames per second, more than 25 decoded frames means more than one second of the
        // picture survived the damage.
        EXPECT_GT(frames, 25);
    }
}
