// vantrel-convert when the trouble is around the media: files in folders
// that cannot be read or decoded, limits on descriptors and address space,
// inputs that are not files or are cut short, a stop while searching, two
// runs writing one output. The real program runs in a child; each case
// checks its exit status, its words and what is left on disk.
#include "media_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vantrel::test;

namespace {

const std::string tool = VANTREL_CONVERT;
const std::string faults = VANTREL_FAULTS;

struct Result {
    bool exited = false;   // ended by exit, not by a signal
    int status = -1;
    std::string err;
    std::string out;
};

// Starts vantrel-convert ARGS; `inChild` runs in the child before the
// program (limits, environment, another user). stdout and stderr go to
// files in `dir`, named after `tag`.
pid_t start(const TempDir& dir, const std::string& tag, const std::vector<std::string>& args,
            const std::function<void()>& inChild = {})
{
    return startProgram(tool, args, dir.file(tag + ".err"), dir.file(tag + ".out"), inChild);
}

Result finish(const TempDir& dir, const std::string& tag, pid_t child)
{
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status),
            slurp(dir.file(tag + ".err")), slurp(dir.file(tag + ".out"))};
}

Result runTool(const TempDir& dir, const std::string& tag, const std::vector<std::string>& args,
            const std::function<void()>& inChild = {})
{
    return finish(dir, tag, start(dir, tag, args, inChild));
}

void limit(int resource, rlim_t value)
{
    const rlimit r{value, value};
    setrlimit(resource, &r);
}

// The JSON record of `input` among `json`'s lines ("" when there is none).
std::string recordOf(const std::string& json, const std::string& input)
{
    std::istringstream lines(json);
    for (std::string line; std::getline(lines, line);)
        if (line.find("\"input\":\"" + input + "\"") != std::string::npos)
            return line;
    return "";
}

std::string clipArgs(double seconds, const std::string& size = "160x120")
{
    const std::string d = std::to_string(seconds);
    return "-f lavfi -i testsrc2=size=" + size + ":rate=15:duration=" + d + " -f lavfi -i sine=duration=" + d +
           " -c:v mpeg4 -c:a mp3 -shortest";
}

} // namespace

// Only content that is not media is skipped. A file that cannot be read, or
// that holds a stream no decoder here reads, fails with its own reason and
// makes the run fail; a file converts once the run can read it.
TEST(ConvertFailures, FolderFilesThatCannotBeReadFail)
{
    TempDir dir;
    const std::string lib = dir.file("lib");
    ASSERT_EQ(mkdir(lib.c_str(), 0755), 0);
    ASSERT_TRUE(makeMedia(clipArgs(1), lib + "/good.avi"));
    ASSERT_TRUE(makeMedia(clipArgs(1), lib + "/secret.avi"));
    ASSERT_EQ(chmod((lib + "/secret.avi").c_str(), 0), 0);
    ASSERT_TRUE(makeMedia(clipArgs(1), lib + "/broken_disk.avi"));
    // A video stream of a codec this build has never heard of.
    ASSERT_TRUE(makeMedia("-i " + quote(lib + "/good.avi") + " -map 0:v -c copy -tag:v ZZZZ -strict unofficial",
                          lib + "/unknown_codec.avi"));
    write(lib + "/notes.avi", "not a video, whatever its name says\n");
    ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=64x64 -frames:v 1", lib + "/cover.png"));
    const std::string out = dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(out.c_str(), 0777), 0);

    const Result r = runTool(dir, "folder", {"--json", "-d", out, lib}, [&] {
        setenv("LD_PRELOAD", faults.c_str(), 1);
        setenv("VANTREL_FAULT_READ_EIO", (lib + "/broken_disk.avi:0").c_str(), 1);
        // Permissions hold for every user but the superuser.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    struct Case { const char* file; const char* status; const char* says; };
    const Case cases[] = {
        {"good.avi", "converted", ""},
        {"secret.avi", "failed", "Permission denied"},
        {"broken_disk.avi", "failed", "Input/output error"},
        {"unknown_codec.avi", "failed", "No decoder is available for the input's codec (ZZZZ)"},
    };
    for (const auto& c : cases) {
        const std::string record = recordOf(r.out, lib + "/" + c.file);
        EXPECT_NE(record.find(std::string("\"status\":\"") + c.status + "\""), std::string::npos)
            << c.file << ": " << record << "\n" << r.err;
        EXPECT_NE(record.find(c.says), std::string::npos) << c.file << ": " << record;
        EXPECT_EQ(r.err.find(std::string(c.file) + ": not a video or sound file"), std::string::npos) << c.file;
    }
    for (const char* skipped : {"notes.avi", "cover.png"}) {
        EXPECT_EQ(recordOf(r.out, lib + "/" + skipped), "") << skipped;
        EXPECT_NE(r.err.find(std::string(skipped) + ": not a video or sound file, skipped"), std::string::npos)
            << r.err;
    }
    EXPECT_TRUE(decodesCleanly(out + "/good.wmv"));
    EXPECT_EQ(countEntries(out), 1) << run("ls -la " + quote(out));
}

// Out of descriptors: a folder that cannot even be searched fails, never
// "no file found"; with a few descriptors to spare, several files at once
// each end converted or failed with the reason, and the status says which.
TEST(ConvertFailures, TooFewDescriptorsFailAndSayWhy)
{
    TempDir dir;
    const std::string lib = dir.file("lib");
    ASSERT_TRUE(makeMedia(clipArgs(1), dir.file("clip.avi")));
    run("mkdir -p " + quote(lib) + " && for i in 1 2 3 4 5 6 7 8; do cp " + quote(dir.file("clip.avi")) + " " +
        quote(lib) + "/v$i.avi; done");
    struct Case { rlim_t descriptors; };
    for (const Case c : {Case{12}, Case{16}, Case{20}}) {
        const std::string out = dir.file("out" + std::to_string(c.descriptors));
        const Result r = runTool(dir, "fd", {"-j", "4", "--json", "-d", out, lib},
                                [&] { limit(RLIMIT_NOFILE, c.descriptors); });
        ASSERT_TRUE(r.exited) << c.descriptors << ": " << r.err;
        EXPECT_EQ(r.err.find("no video or sound file found"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("not a video or sound file"), std::string::npos) << r.err;
        int converted = 0, failed = 0;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("{\"summary\"", 0) == 0)
                continue;
            if (line.find("\"status\":\"converted\"") != std::string::npos)
                ++converted;
            else if (line.find("\"status\":\"failed\"") != std::string::npos &&
                     line.find("Too many open files") != std::string::npos)
                ++failed;
            else
                ADD_FAILURE() << c.descriptors << ": " << line;
        }
        if (r.err.find("Cannot search the folder " + lib + ": Too many open files") != std::string::npos) {
            EXPECT_EQ(converted, 0) << r.out;
            EXPECT_EQ(failed, 1) << r.out;
        } else {
            EXPECT_EQ(converted + failed, 8) << r.out;
        }
        EXPECT_EQ(r.status, failed > 0 ? 1 : 0) << r.err;
        EXPECT_EQ(countEntries(out), converted) << run("ls -la " + quote(out));
    }
}

// Under an address-space limit a run either converts or fails with a
// message, never by a signal, and a failure leaves nothing. Memory runs out
// at a different place at each limit (loading the libraries, starting the
// threads, in a stage's thread, in the middle of its failure's handling),
// and where depends on the threads' timing: each limit runs twice.
TEST(ConvertFailures, AddressSpaceLimitFailsCleanly)
{
    TempDir dir;
    const std::string hd = dir.file("hd.mp4");
    ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=1.6 -f lavfi -i sine=duration=1.6 "
                          "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest",
                          hd));
    const std::string hd720 = dir.file("hd720.mp4");
    ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=1280x720:rate=25:duration=2 -f lavfi -i sine=duration=2 "
                          "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest",
                          hd720));
    struct Case {
        std::string input, profile;
        rlim_t from, to, step;   // megabytes
    };
    const Case cases[] = {
        // Up to limits well above the least that converts (about 460 and
        // 520 MB here), so that a loaded machine converts at some of them.
        {hd, "2", 200, 600, 40},
        {hd720, "3", 240, 720, 60},   // Best VBR: two encoder lanes
    };
    for (const Case& c : cases) {
        bool anyFailed = false, anyConverted = false;
        const std::string name = c.input.substr(c.input.rfind('/') + 1, c.input.rfind('.') - c.input.rfind('/') - 1);
        for (rlim_t megabytes = c.from; megabytes <= c.to; megabytes += c.step) {
            for (int run = 0; run < 2; ++run) {
                const std::string tag = name + "-" + std::to_string(megabytes) + "-" + std::to_string(run);
                const std::string out = dir.file("out-" + tag);
                ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
                const Result r = runTool(dir, tag, {"-p", c.profile, "-d", out, c.input},
                                         [&] { limit(RLIMIT_AS, megabytes << 20); });
                ASSERT_TRUE(r.exited) << tag << " MB: signal " << -r.status << "\n" << r.err;
                if (r.status == 0) {
                    anyConverted = true;
                    EXPECT_TRUE(decodesCleanly(out + "/" + name + ".wmv")) << tag;
                    continue;
                }
                anyFailed = true;
                EXPECT_EQ(r.status, 1) << tag << ": " << r.err;
                EXPECT_TRUE(r.err.find("memory") != std::string::npos || r.err.find("thread") != std::string::npos)
                    << tag << ": " << r.err;
                EXPECT_EQ(countEntries(out), 0) << tag;
            }
        }
        EXPECT_TRUE(anyFailed) << name << ": no limit was tight enough to fail a run";
        EXPECT_TRUE(anyConverted) << name << ": no limit was loose enough to convert";
    }
}

// Messages in the user's terms, one row per situation.
TEST(ConvertFailures, MessagesSayWhatHappened)
{
    TempDir dir;
    const std::string clip = dir.file("clip.mkv");
    ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -f lavfi -i sine=duration=4 "
                          "-c:v mpeg4 -c:a mp3 -shortest",
                          clip));
    const std::string bytes = slurp(clip);
    write(dir.file("cut.mkv"), bytes.substr(0, bytes.size() / 2));
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);

    struct Case {
        std::string what;
        std::vector<std::string> args;
        std::function<void()> inChild;
        int status;
        std::string says;
        bool output;   // an output is in place afterwards
    };
    const std::string out = dir.file("out.wmv");
    const Case cases[] = {
        {"a FIFO", {"-o", out, dir.file("fifo")}, {}, 1, "is a pipe: only files can be converted", false},
        {"a device", {"-o", out, "/dev/zero"}, {}, 1, "is a device, not a file", false},
        {"an output folder that moved to another file system",
         {"-o", out, clip},
         [] {
             setenv("LD_PRELOAD", faults.c_str(), 1);
             setenv("VANTREL_FAULT_LINK_EXDEV", "1", 1);
         },
         1, "in place: its folder is now on another file system than when the conversion began", false},
        {"a file-size limit (ulimit -f)", {"-o", out, clip}, [] { limit(RLIMIT_FSIZE, 64 << 10); }, 1,
         "File too large", false},
        {"an input cut short", {"-o", out, dir.file("cut.mkv")}, {}, 0,
         "the input is incomplete: it ends at", true},
    };
    for (const auto& c : cases) {
        std::remove(out.c_str());
        const Result r = runTool(dir, "msg", c.args, c.inChild);
        ASSERT_TRUE(r.exited) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err << r.out;
        EXPECT_NE((r.err + r.out).find(c.says), std::string::npos) << c.what << ": " << r.err << r.out;
        EXPECT_EQ(access(out.c_str(), F_OK) == 0, c.output) << c.what;
        if (c.output) {
            EXPECT_TRUE(decodesCleanly(out)) << c.what;
            EXPECT_NEAR(std::stod(probeFormat(out)["duration"]), 2.0, 0.6) << c.what;
        }
    }

    // A real pipe on stdin is refused in the same words.
    int status = 0;
    const std::string err =
        run("cat " + quote(clip) + " | " + quote(tool) + " -o " + quote(out) + " /dev/stdin 2>&1 >/dev/null", &status);
    EXPECT_EQ(status, 1) << err;
    EXPECT_NE(err.find("/dev/stdin is a pipe: only files can be converted"), std::string::npos) << err;
}

// A search through folders that takes a while shows that it is working, and
// a stop during it says so and ends with the status of a stopped run.
TEST(ConvertFailures, LongSearchShowsProgressAndStops)
{
    TempDir dir;
    const std::string lib = dir.file("lib");
    ASSERT_TRUE(makeMedia(clipArgs(1), dir.file("clip.avi")));
    run("mkdir -p " + quote(lib) + " && for i in 1 2 3 4 5 6 7 8 9 10 11 12; do cp " + quote(dir.file("clip.avi")) +
        " " + quote(lib) + "/v$i.avi; done");
    const std::string out = dir.file("out");
    const pid_t child = start(dir, "search", {"-d", out, lib}, [&] {
        setenv("LD_PRELOAD", faults.c_str(), 1);
        setenv("VANTREL_FAULT_READ_SLOW", lib.c_str(), 1);
    });
    EXPECT_TRUE(waitUntil([&] {
        return slurp(dir.file("search.err")).find("looking for video and sound files: ") != std::string::npos;
    })) << slurp(dir.file("search.err"));
    kill(child, SIGTERM);
    const Result r = finish(dir, "search", child);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("stopped while looking for files; nothing was converted"), std::string::npos) << r.err;
    EXPECT_NE(access(out.c_str(), F_OK), 0);
}

// Two runs writing one output at the same time: the first to finish puts
// its file in place; the second finds that file where there was none when
// it began, keeps it and fails, saying so. Never two "converted".
TEST(ConvertFailures, TwoRunsOnOneOutputNeverBothSucceed)
{
    TempDir dir;
    const std::string input = dir.file("in.avi");
    ASSERT_TRUE(makeMedia(clipArgs(6, "320x240"), input));
    const std::string out = dir.file("shared.wmv");
    // Slowed reads keep both runs going for seconds, so that each has begun
    // before either ends.
    const auto slowly = [&] {
        setenv("LD_PRELOAD", faults.c_str(), 1);
        setenv("VANTREL_FAULT_READ_SLOW", input.c_str(), 1);
    };
    const pid_t first = start(dir, "one", {"-p0", "-o", out, input}, slowly);
    const pid_t second = start(dir, "two", {"-p0", "-o", out, input}, slowly);
    // Both are converting (each shows progress) before either ends.
    EXPECT_TRUE(waitUntil([&] {
        return slurp(dir.file("one.err")).find("in.avi: ") != std::string::npos &&
               slurp(dir.file("two.err")).find("in.avi: ") != std::string::npos;
    }));
    const Result one = finish(dir, "one", first), two = finish(dir, "two", second);
    ASSERT_TRUE(one.exited && two.exited);
    EXPECT_EQ(one.status + two.status, 1) << one.err << two.err;
    const Result& loser = one.status == 1 ? one : two;
    EXPECT_NE(loser.err.find(out + " was written by another program while this run converted; that file was kept"),
              std::string::npos)
        << loser.err;
    EXPECT_TRUE(decodesCleanly(out));
    EXPECT_EQ(countEntries(dir.path()), 6) << run("ls -la " + quote(dir.path()));   // in, out, 2 x (err, out)
}

// Without its library (not beside it, not installed) or with a damaged one,
// the program says so plainly and ends with 127, having done nothing.
TEST(ConvertFailures, WithoutItsLibraryItSaysSoAndEnds)
{
    TempDir dir;
    const std::string copy = dir.file("vantrel-convert");
    ASSERT_EQ(std::system(("cp " + quote(tool) + " " + quote(copy)).c_str()), 0);
    const struct {
        const char* what;
        const char* library;   // the file beside the copy (none: nullptr)
        const char* says;
    } cases[] = {
        {"missing", nullptr, "libvantrel-convert.so is not beside the program"},
        {"damaged", "not a library\n", "cannot load the converter"},
    };
    for (const auto& c : cases) {
        if (c.library)
            write(dir.file("libvantrel-convert.so"), c.library);
        const int status = std::system((quote(copy) + " --version >" + quote(dir.file("out")) + " 2>" +
                                        quote(dir.file("err"))).c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127) << c.what << ": " << status;
        EXPECT_NE(slurp(dir.file("err")).find(c.says), std::string::npos) << c.what << ": " << slurp(dir.file("err"));
        EXPECT_EQ(slurp(dir.file("out")), "") << c.what;
    }
}
