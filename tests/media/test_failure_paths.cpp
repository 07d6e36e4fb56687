// The bad day at the output path: a run either puts the complete file in
// place and says so, or fails and leaves the path exactly as it was, with
// nothing hidden beside it — whatever fails (a read error, an input cut
// short under the run, a failing fsync) and however the run ends (SIGKILL,
// SIGTERM, SIGHUP). The real vantrel-convert runs in a child process; the
// system calls fail for real through a preloaded library.
#include "media_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vantrel::test;

namespace {

const std::string tool = VANTREL_CONVERT;
const std::string faults = VANTREL_FAULTS;

// A clip long enough that a run is still going when it is stopped.
std::string makeLongClip(const TempDir& dir)
{
    const std::string clip = dir.file("long.avi");
    makeMedia("-f lavfi -i testsrc2=size=640x480:rate=25:duration=20 -f lavfi -i sine=duration=20 "
              "-c:v mpeg4 -q:v 4 -c:a mp3 -shortest",
              clip);
    return clip;
}

// Starts vantrel-convert ARGS with stderr to `errFile`; returns its pid.
pid_t start(const std::vector<std::string>& args, const std::string& errFile)
{
    return startProgram(tool, args, errFile);
}

} // namespace

TEST(FailurePaths, InjectedFaultsFailTheRunAndKeepTheEarlierFile)
{
    TempDir dir;
    const std::string clip = dir.file("clip.avi");
    ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=320x240:rate=25:duration=6 -f lavfi -i sine=duration=6 "
                          "-c:v mpeg4 -c:a mp3 -shortest",
                          clip));
    const std::string half = std::to_string(slurp(clip).size() / 2);

    struct Case {
        const char* name;
        std::string environment;
        const char* says;
    };
    const std::string input = dir.file("in.avi");
    const Case cases[] = {
        {"a read error mid-file", "VANTREL_FAULT_READ_EIO=" + input + ":" + half, "Input/output error"},
        {"the input cut short under the run", "VANTREL_FAULT_TRUNCATE=" + input + ":" + half, "cut short"},
        {"a failing fsync", "VANTREL_FAULT_FSYNC=1", "to disk"},
        {"a disk that fills up mid-run", "VANTREL_FAULT_DISK_FULL=100000", "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run("cp " + quote(clip) + " " + quote(input));
        const std::string out = dir.file("in.wmv");
        write(out, "earlier output");
        const auto present = entries(dir.path());
        int status = 0;
        const std::string err = run(c.environment + " LD_PRELOAD=" + quote(faults) + " " + quote(tool) + " -p 0 " +
                                        quote(input) + " 2>&1 >/dev/null",
                                    &status);
        EXPECT_EQ(status, 1) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(slurp(out), "earlier output");
        EXPECT_EQ(leftBehind(dir.path(), present), "");
    }
}

TEST(FailurePaths, AStopBySignalLeavesNothingBehind)
{
    TempDir dir;
    const std::string clip = makeLongClip(dir);
    const std::string before = slurp(clip);
    // SIGKILL gives the program no chance to clean up at all.
    for (int signal : {SIGKILL, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string out = dir.file("out.wmv");
        write(out, "earlier output");
        const std::string err = dir.file("err.txt");
        const auto present = entries(dir.path());
        const pid_t pid = start({"-p", "3", "-o", out, clip}, err);
        // Stopped once it is writing.
        ASSERT_TRUE(waitUntil([&] { return slurp(err).find('%') != std::string::npos; }));
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) != 0);
        EXPECT_EQ(slurp(out), "earlier output");
        EXPECT_EQ(leftBehind(dir.path(), present, {"err.txt"}), "");
        EXPECT_EQ(slurp(clip), before);
    }
}

// Ctrl-C once the finished file is being put in place: the run completes
// and says so, rather than claiming that nothing was written.
TEST(FailurePaths, AStopAfterThePointOfNoReturnReportsTheOutput)
{
    TempDir dir;
    const std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -c:v mpeg4", clip));
    const std::string out = dir.file("out.wmv");
    write(out, "earlier output");
    const std::string marker = dir.file("putting-in-place");
    const std::string err = dir.file("err.txt");
    const auto present = entries(dir.path());
    setenv("VANTREL_FAULT_DIR_SYNC_PAUSE", marker.c_str(), 1);
    setenv("LD_PRELOAD", faults.c_str(), 1);
    const pid_t pid = start({"-p", "0", "-o", out, clip}, err);
    unsetenv("LD_PRELOAD");
    unsetenv("VANTREL_FAULT_DIR_SYNC_PAUSE");
    ASSERT_TRUE(waitUntil([&] { return access(marker.c_str(), F_OK) == 0; }));
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << slurp(err);
    EXPECT_EQ(slurp(err).find("no output written"), std::string::npos) << slurp(err);
    EXPECT_TRUE(decodesCleanly(out));
    EXPECT_EQ(leftBehind(dir.path(), present, {"err.txt", "putting-in-place"}), "");
}

TEST(FailurePaths, LeftoversOfEndedRunsAreRemovedOthersKept)
{
    TempDir dir;
    const std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -c:v mpeg4", clip));
    // A hidden file of a process that has ended (as a run on a file system
    // without unnamed files leaves it when killed), one of a process that
    // runs (this one), and a stranger's file that only looks alike.
    std::string start;
    {
        std::ifstream stat("/proc/self/stat");
        std::string line;
        std::getline(stat, line);
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 22 && fields >> field; ++i)
            start = field;
    }
    const std::string dead = dir.file(".vantrel-999999999-1-abcdefgh.part");
    const std::string alive = dir.file(".vantrel-" + std::to_string(getpid()) + "-" + start + "-abcdefgh.part");
    const std::string stranger = dir.file(".vantrel-notes.txt");
    for (const auto& f : {dead, alive, stranger})
        write(f, "x");
    int status = 0;
    run(quote(tool) + " -p 0 " + quote(clip) + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(access(dead.c_str(), F_OK), 0);
    EXPECT_EQ(access(alive.c_str(), F_OK), 0);
    EXPECT_EQ(access(stranger.c_str(), F_OK), 0);
}

TEST(FailurePaths, OutputNamesAndLinks)
{
    TempDir dir;
    const std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -c:v mpeg4", clip));
    int status = 0;

    // The longest names a folder takes.
    for (size_t length : {248u, 255u}) {
        const std::string name = std::string(length - 4, 'n') + ".wmv";
        run(quote(tool) + " -p 0 -o " + quote(dir.file(name)) + " " + quote(clip) + " >/dev/null 2>&1", &status);
        EXPECT_EQ(status, 0) << length;
        EXPECT_TRUE(decodesCleanly(dir.file(name))) << length;
    }

    // A link to a file is written through: the file it names is replaced,
    // the link stays a link.
    const std::string target = dir.file("target.wmv");
    write(target, "earlier output");
    symlink(target.c_str(), dir.file("link.wmv").c_str());
    const auto present = entries(dir.path());
    run(quote(tool) + " -p 0 -o " + quote(dir.file("link.wmv")) + " " + quote(clip) + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
    struct stat st {};
    ASSERT_EQ(lstat(dir.file("link.wmv").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(decodesCleanly(target));
    EXPECT_EQ(leftBehind(dir.path(), present), "");

    // A finished file gets the ordinary permissions of a new file.
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}
