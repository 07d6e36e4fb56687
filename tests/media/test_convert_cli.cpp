// vantrel-convert as scripts use it: exit codes, messages, the summary,
// progress without a terminal, and a clean stop on Ctrl-C.
#include "media_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

using namespace vantrel::test;

namespace {

// VANTREL_CONVERT is a macro holding the converter executable's path; every test here drives that
// program through shell commands or fork and exec, never through library calls.
const std::string tool = VANTREL_CONVERT;


} // namespace

TEST(ConvertCli, UsageAndExitCodes)
{
    int status = 0;
    // run captures the command's standard output and stores the exit status in status, so help
    // text must come on stdout with exit 0.
    const std::string help = run(quote(tool) + " --help", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(help.find("-p, --profile"), std::string::npos);
    EXPECT_NE(help.find("\"Best VBR\""), std::string::npos);

    // Each case is a misuse that must exit with 2 and name the problem on stderr; 2 keeps usage
    // errors apart from a failed conversion, which exits with 1.
    struct Case { const char* args; int status; const char* says; };
    const Case cases[] = {
        {"", 2, "no input file"},
        {"-p 7 x.mp4", 2, "profile must be 0, 1, 2 or 3"},
        {"-p", 2, "needs a value"},
        {"--frobnicate x.mp4", 2, "unknown option"},
        {"-o out.wmv a.mp4 b.mp4", 2, "cannot be used with several inputs"},
    };
    for (const auto& c : cases) {
        // The order "2>&1 >/dev/null" first points stderr at the captured pipe and then discards
        // stdout, so err holds only the messages.
        const std::string err = run(quote(tool) + " " + c.args + " 2>&1 >/dev/null", &status);
        EXPECT_EQ(status, c.status) << c.args;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.args << ": " << err;
    }
}

TEST(ConvertCli, ConvertsEachInputAndReportsFailures)
{
    TempDir dir;
    const std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i sine=duration=2 "
                          "-c:v mpeg4 -c:a aac -shortest",
                          clip));
    int status = 0;
    // One readable input and one missing one in a single call: the first is converted, the second
    // is reported, and the status is 1 because an input failed. Stderr goes to a file so out holds
    // only the summary.
    const std::string out = run(quote(tool) + " -p 1 " + quote(clip) + " " + quote(dir.file("missing.avi")) +
                                    " 2>" + quote(dir.file("err.txt")),
                                &status);
    EXPECT_EQ(status, 1);
    // Without -o the output goes beside the input with a .wmv extension, and the summary prints
    // "name -> output path".
    EXPECT_NE(out.find("clip.mp4 -> " + dir.file("clip.wmv")), std::string::npos) << out;
    const std::string err = run("cat " + quote(dir.file("err.txt")));
    EXPECT_NE(err.find("missing.avi: Cannot open"), std::string::npos) << err;
    EXPECT_TRUE(decodesCleanly(dir.file("clip.wmv")));
    EXPECT_EQ(probeStreams(dir.file("clip.wmv"))[0]["width"], "320");

    // -o is accepted here because there is only one input.
    run(quote(tool) + " -p 3 -o " + quote(dir.file("chosen.wmv")) + " " + quote(clip) + " 2>/dev/null", &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(decodesCleanly(dir.file("chosen.wmv")));
}

TEST(ConvertCli, InterruptStopsWithoutPartialFile)
{
    TempDir dir;
    const std::string clip = dir.file("long.mp4");
    ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=640x480:rate=30:duration=30 -c:v libx264 -preset ultrafast "
                          "-pix_fmt yuv420p",
                          clip));
    const std::string outFolder = dir.file("out");
    ASSERT_EQ(mkdir(outFolder.c_str(), 0755), 0);
    // fork and exec rather than run, so SIGINT reaches the converter itself and not a shell around
    // it.
    const pid_t child = fork();
    if (child == 0) {
        // Stderr goes to a file before exec, so the child has no terminal there and the parent can
        // poll the file for progress lines.
        freopen((dir.file("err.txt")).c_str(), "w", stderr);
        execl(tool.c_str(), tool.c_str(), "-p", "2", "-o", (outFolder + "/long.wmv").c_str(), clip.c_str(),
              static_cast<char*>(nullptr));
        // Reached only if execl fails; _exit ends the child without running the test process's
        // exit handlers.
        _exit(127);
    }
    // Interrupted once the run is under way: its first progress line is out.
    const bool started = waitUntil([&] {
        std::ifstream err(dir.file("err.txt"));
        return std::string(std::istreambuf_iterator<char>(err), {}).find("% ") != std::string::npos;
    });
    // The signal is sent even when the wait timed out, so the child never outlives the test;
    // started is asserted only after waitpid has reaped it.
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(started);
    ASSERT_TRUE(WIFEXITED(status));
    // 130 is 128 + SIGINT (2), the shell's code for a Ctrl-C stop; WIFEXITED shows the program
    // caught the signal and exited by itself.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    // The folder was created empty, so zero entries means neither the output nor any temporary
    // file remains.
    EXPECT_EQ(countEntries(outFolder), 0);
    // Without a terminal, progress comes as plain lines.
    const std::string err = run("cat " + quote(dir.file("err.txt")));
    EXPECT_NE(err.find("long.mp4: "), std::string::npos) << err;
    EXPECT_NE(err.find("% "), std::string::npos) << err;
    EXPECT_NE(err.find("stopped; no output written"), std::string::npos) << err;
}
