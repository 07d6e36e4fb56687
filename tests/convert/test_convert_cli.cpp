// vantrel-convert as scripts use it: the options, the plan that refuses a
// batch destroying its own files, folders as inputs, --json, several files
// at once, and every way of stopping it leaving nothing behind.
#include "convert/json_line.h"
#include "convert/name_list.h"
#include "convert/options.h"
#include "media_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vantrel::test;
namespace cv = vantrel::convert;

namespace {

// The command every test runs, taken from the VANTREL_CONVERT macro; it always goes through quote
// before reaching the shell, so its path may hold spaces.
const std::string tool = VANTREL_CONVERT;

// Short clips made once for the whole suite.
class ConvertCli : public ::testing::Test {
protected:
    // Makes the two clips once for all tests: short.avi is one second of 160x120 pictures at 15
    // per second with MPEG-4 video and MP3 sound, and long.mp4 is thirty seconds of 640x480 at 30
    // per second with no sound, long enough for the stop tests to catch it while it is still
    // converting.
    static void SetUpTestSuite()
    {
        // Held by pointer so that one folder outlives every test of the suite; TearDownTestSuite
        // deletes it.
        media_ = new TempDir;
        ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=160x120:rate=15:duration=1 -f lavfi -i sine=duration=1 "
                              "-c:v mpeg4 -c:a mp3 -shortest",
                              clip("short.avi")));
        // Two copies of this clip give the 60.0 s of media that the terminal test expects in its
        // summary.
        ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=640x480:rate=30:duration=30 -c:v libx264 "
                              "-preset ultrafast -pix_fmt yuv420p",
                              clip("long.mp4")));
    }
    static void TearDownTestSuite() { delete media_; }
    // A path inside the suite's folder; the file need not exist yet.
    static std::string clip(const std::string& name) { return media_->file(name); }
    // Creates the destination's parent folders first, so names such as "sub/deeper/b.mkv" or
    // "lib/sub dir/..." can be copied into folders that do not exist yet; both paths go through
    // quote, so spaces, quotes and newlines in names reach cp unchanged.
    static void copy(const std::string& from, const std::string& to)
    {
        run("mkdir -p \"$(dirname " + quote(to) + ")\" && cp " + quote(from) + " " + quote(to));
    }
    // The file's bytes as cat prints them, through run's standard output.
    static std::string read(const std::string& file) { return run("cat " + quote(file)); }

    static TempDir* media_;
};
TempDir* ConvertCli::media_ = nullptr;

// A listing of a folder tree with sizes and times, to see that nothing changed.
std::string snapshot(const std::string& folder)
{
    // One line per entry holding its path, its size in bytes, its modification time in seconds
    // with a fraction, and a type letter, sorted so that find's order does not matter: any new,
    // removed, resized or rewritten entry changes the string.
    return run("cd " + quote(folder) + " && find . -printf '%p %s %T@ %y\\n' | sort");
}

// Parses `args` as vantrel-convert's command line; `joined` shows them for
// the failure messages.
bool parseArgs(const std::vector<const char*>& args, cv::Options& o, std::string& error, std::string& joined)
{
    // argv[0] is the program name, as in a real command line, so the parser sees the test's
    // arguments from index 1 on; the strings are only read, never written.
    std::vector<char*> argv{const_cast<char*>("vantrel-convert")};
    for (const char* a : args) {
        argv.push_back(const_cast<char*>(a));
        // Each argument is bracketed so that empty ones show up in failure messages: {"", "a.avi",
        // ""} becomes " [] [a.avi] []".
        joined += std::string(" [") + a + "]";
    }
    // A real argv ends with a null entry after argc arguments, so the count passed is the size
    // less that entry.
    argv.push_back(nullptr);
    return cv::parseOptions(static_cast<int>(argv.size() - 1), argv.data(), o, error);
}

// Parses one case of a table: whether it parses must be `ok`, and a refusal
// must say `says`. True when the options were parsed and are to be checked.
bool parsedAsExpected(const std::vector<const char*>& args, bool ok, const char* says, cv::Options& o,
                      std::string& joined)
{
    std::string error;
    const bool parsed = parseArgs(args, o, error, joined);
    // A refusal that was expected to parse, or a parse that was expected to be refused, fails here
    // with the arguments and the parser's message.
    EXPECT_EQ(parsed, ok) << joined << ": " << error;
    if (!parsed)
        EXPECT_NE(error.find(says), std::string::npos) << joined << ": " << error;
    // The caller compares the parsed fields only when parsing succeeded and was meant to, so a
    // wrong parse reports one failure and not a cascade of field mismatches.
    return parsed && ok;
}

// Checks every line of `json` with Python's parser; returns the statuses.
// A {"summary": ...} record, when there is one, must be the last line and
// count exactly the records above it.
std::string jsonStatuses(const std::string& json)
{
    // The lines are written to a file and not passed on the command line, so any bytes, including
    // newlines and invalid UTF-8, reach Python intact; surrogateescape lets Python read them back.
    TempDir dir;
    std::ofstream(dir.file("lines.json")) << json;
    // Each record must have exactly the ten keys a run writes, so a summary placed anywhere but
    // last fails that assertion. Assertion errors go to the returned text through 2>&1, which
    // makes the caller's comparison fail and show the traceback. For example, three converted
    // records plus a summary give "converted converted converted +summary ", a summary alone gives
    // "+summary ", and empty input gives "".
    return run("python3 -c 'import json,sys\n"
               "lines = open(sys.argv[1], encoding=\"utf-8\", errors=\"surrogateescape\").read().splitlines()\n"
               "records = [json.loads(line) for line in lines]\n"
               "summary = records.pop()[\"summary\"] if records and \"summary\" in records[-1] else None\n"
               "for r in records:\n"
               "  assert set(r) == {\"input\",\"output\",\"status\",\"message\",\"media_seconds\",\"bytes\",\"wall_seconds\",\"audio_track\",\"audio_tracks\",\"audio_language\"}, r\n"
               "  print(r[\"status\"], end=\" \")\n"
               "if summary is not None:\n"
               "  for k in (\"converted\", \"skipped\", \"failed\", \"stopped\"):\n"
               "    assert summary[k] == sum(r[\"status\"] == k for r in records), (k, summary)\n"
               "  media = sum(r[\"media_seconds\"] for r in records if r[\"status\"] == \"converted\")\n"
               "  assert abs(summary[\"media_seconds\"] - media) < 0.01, summary\n"
               "  print(\"+summary\", end=\" \")' " +
               quote(dir.file("lines.json")) + " 2>&1");
}

// Starts vantrel-convert with `args`, stderr into `errFile`, stdout into `outFile`.
pid_t start(const std::vector<std::string>& args, const std::string& errFile,
            const std::string& outFile = "/dev/null")
{
    // Returns as soon as the child has started; the caller signals it and reaps it with waitpid.
    return startProgram(tool, args, errFile, outFile);
}

// Waits (with a limit against hangs) until `file` holds `text`.
bool waitForText(const std::string& file, const std::string& text)
{
    // 600 tries, 50 ms apart, put a limit of about 30 s on the wait. The file is reopened on each
    // try so that what the child has appended since is seen; false means the limit passed.
    for (int i = 0; i < 600; ++i) {
        std::ifstream in(file);
        const std::string content((std::istreambuf_iterator<char>(in)), {});
        if (content.find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace

// Expected defaults, as the first row shows: profile 2, no output, no output folder, clobbering
// allowed, one job, no JSON.
TEST(ConvertOptions, ParseTable)
{
    struct Case {
        std::vector<const char*> args;
        bool ok;
        int profile;
        const char* output;   // nullptr: unset
        const char* dir;
        bool noClobber;
        int jobs;
        bool json;
        std::vector<std::string> inputs;
        // Text the refusal message must contain; rows that are expected to parse leave it empty.
        const char* says;
    };
    // Rows cover attached values ("-p3", "-oo.wmv"), combined short flags ("-nj 3" is -n plus -j
    // 3), "--" ending the options so "-p" and "--json" become inputs, empty arguments ignored, and
    // --audio accepting either a number from 1 up or a language code, with a later --audio still
    // parsing. Refusals include "+1" as a profile and "2x" as a job count.
    const Case cases[] = {
        {{"a.avi"}, true, 2, nullptr, "", false, 1, false, {"a.avi"}, ""},
        {{"-p", "0", "a.avi"}, true, 0, nullptr, "", false, 1, false, {"a.avi"}, ""},
        {{"-p3", "a.avi"}, true, 3, nullptr, "", false, 1, false, {"a.avi"}, ""},
        {{"--profile=1", "a.avi"}, true, 1, nullptr, "", false, 1, false, {"a.avi"}, ""},
        {{"--profile", "1", "a.avi"}, true, 1, nullptr, "", false, 1, false, {"a.avi"}, ""},
        {{"--output=o.wmv", "a.avi"}, true, 2, "o.wmv", "", false, 1, false, {"a.avi"}, ""},
        {{"a.avi", "-oo.wmv"}, true, 2, "o.wmv", "", false, 1, false, {"a.avi"}, ""},
        {{"-nj", "3", "--json", "-d", "out", "x", "y"}, true, 2, nullptr, "out", true, 3, true, {"x", "y"}, ""},
        {{"--no-clobber", "--jobs=2", "--output-dir=o", "x"}, true, 2, nullptr, "o", true, 2, false, {"x"}, ""},
        {{"--", "-p", "--json"}, true, 2, nullptr, "", false, 1, false, {"-p", "--json"}, ""},
        {{"--audio=2", "--audio", "eng", "a"}, true, 2, nullptr, "", false, 1, false, {"a"}, ""},
        {{"--audio=0", "a"}, false, 0, nullptr, "", false, 1, false, {}, "sound track must be a number"},
        {{"--audio=english", "a"}, false, 0, nullptr, "", false, 1, false, {}, "or a language code such as eng"},
        {{"", "a.avi", ""}, true, 2, nullptr, "", false, 1, false, {"a.avi"}, ""},
        {{"-p", "4", "a"}, false, 0, nullptr, "", false, 1, false, {}, "profile must be 0, 1, 2 or 3"},
        {{"-p", "+1", "a"}, false, 0, nullptr, "", false, 1, false, {}, "profile must be"},
        {{"-p"}, false, 0, nullptr, "", false, 1, false, {}, "-p needs a value"},
        {{"a", "--output"}, false, 0, nullptr, "", false, 1, false, {}, "--output needs a value"},
        {{"-o", "", "a"}, false, 0, nullptr, "", false, 1, false, {}, "output file name is empty"},
        {{"--output=", "a"}, false, 0, nullptr, "", false, 1, false, {}, "output file name is empty"},
        {{"-d", "", "a"}, false, 0, nullptr, "", false, 1, false, {}, "output folder name is empty"},
        {{"-j", "0", "a"}, false, 0, nullptr, "", false, 1, false, {}, "number of jobs"},
        {{"-j", "2x", "a"}, false, 0, nullptr, "", false, 1, false, {}, "number of jobs"},
        {{"-o", "o", "-d", "d", "a"}, false, 0, nullptr, "", false, 1, false, {}, "cannot be used together"},
        {{"-o", "o", "a", "b"}, false, 0, nullptr, "", false, 1, false, {}, "several inputs"},
        {{"-x", "a"}, false, 0, nullptr, "", false, 1, false, {}, "unknown option -x"},
        {{"--frob=1", "a"}, false, 0, nullptr, "", false, 1, false, {}, "unknown option --frob"},
        {{}, false, 0, nullptr, "", false, 1, false, {}, "no input file"},
    };
    for (const auto& c : cases) {
        cv::Options o;
        std::string joined;
        if (!parsedAsExpected(c.args, c.ok, c.says, o, joined))
            continue;
        EXPECT_EQ(o.profile, c.profile) << joined;
        // The output is optional: whether it is set is checked first, and its value is compared
        // only when both sides have one.
        EXPECT_EQ(o.output.has_value(), c.output != nullptr) << joined;
        if (c.output && o.output) {
            EXPECT_EQ(*o.output, c.output) << joined;
        }
        // outputDir stays "" when -d is not given, as every row without -d expects.
        EXPECT_EQ(o.outputDir, c.dir) << joined;
        EXPECT_EQ(o.noClobber, c.noClobber) << joined;
        EXPECT_EQ(o.jobs, c.jobs) << joined;
        EXPECT_EQ(o.json, c.json) << joined;
        EXPECT_EQ(o.inputs, c.inputs) << joined;
    }
}

// A list file supplies the inputs, so --files-from parses with none on the command line, whereas
// --dry-run alone is refused for having no input; -0 is accepted only together with --files-from.
TEST(ConvertOptions, ListAndDryRunTable)
{
    struct Case {
        std::vector<const char*> args;
        bool ok;
        const char* filesFrom;   // nullptr: unset
        bool nullNames;
        bool dryRun;
        const char* says;
    };
    const Case cases[] = {
        {{"--files-from=list"}, true, "list", false, false, ""},
        {{"--files-from", "-", "-0"}, true, "-", true, false, ""},
        {{"--null", "--files-from=-", "--dry-run", "a.avi"}, true, "-", true, true, ""},
        {{"--dry-run", "a.avi"}, true, nullptr, false, true, ""},
        {{"-0", "a.avi"}, false, nullptr, false, false, "-0 needs --files-from"},
        {{"--files-from=", "a.avi"}, false, nullptr, false, false, "list file name is empty"},
        {{"--files-from"}, false, nullptr, false, false, "--files-from needs a value"},
        {{"--dry-run"}, false, nullptr, false, false, "no input file"},
    };
    for (const auto& c : cases) {
        cv::Options o;
        std::string joined;
        if (!parsedAsExpected(c.args, c.ok, c.says, o, joined))
            continue;
        EXPECT_EQ(o.filesFrom.has_value(), c.filesFrom != nullptr) << joined;
        if (c.filesFrom && o.filesFrom) {
            EXPECT_EQ(*o.filesFrom, c.filesFrom) << joined;
        }
        EXPECT_EQ(o.nullNames, c.nullNames) << joined;
        EXPECT_EQ(o.dryRun, c.dryRun) << joined;
    }
}

// Where a listed name goes under -d: its own path, never above the folder.
TEST(ConvertOptions, ListedPlaceTable)
{
    struct Case { const char* name; const char* place; };
    // Leading "./", repeated slashes, inner ".." and a leading "/" are resolved away; a name that
    // climbs above its start keeps only its last part, so "../up/a.avi" lands at "a.avi", and "."
    // becomes "", the folder itself.
    const Case cases[] = {
        {"a.avi", "a.avi"},           {"./show/a.avi", "show/a.avi"}, {"show//x/../a.avi", "show/a.avi"},
        {"/srv/v/a.avi", "srv/v/a.avi"}, {"../up/a.avi", "a.avi"},     {"a/../../b.avi", "b.avi"},
        {"-lead.avi", "-lead.avi"},   {"show/", "show"},              {".", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cv::listedPlace(c.name), c.place) << c.name;
}

TEST(ConvertOptions, JsonStringTable)
{
    struct Case { std::string bytes; std::string json; };
    const Case cases[] = {
        {"plain.avi", "\"plain.avi\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"new\nline\ttab\x01\x7f", "\"new\\nline\\ttab\\u0001\\u007f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac\""},
        {"bad\xff", "\"bad\\udcff\""},
        {"overlong\xc0\xaf", "\"overlong\\udcc0\\udcaf\""},
        {"cut\xe2\x82", "\"cut\\udce2\\udc82\""},
        {"surrogate\xed\xa0\x80", "\"surrogate\\udced\\udca0\\udc80\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cv::jsonString(c.bytes), c.json);
}

TEST_F(ConvertCli, UsageVersionAndExitCodes)
{
    int status = 0;
    // The help must name each option, the "Best VBR" profile name and 130, the exit status that
    // the stop tests expect.
    const std::string help = run(quote(tool) + " --help", &status);
    EXPECT_EQ(status, 0);
    for (const char* option : {"--profile=N", "--output=FILE", "--output-dir=DIR", "--no-clobber", "--jobs=N",
                               "--json", "--audio=N|LANG", "--help", "--version", "--", "\"Best VBR\"", "130"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    // The version line must be exactly the program name, the VANTREL_VERSION string joined by
    // literal concatenation, and a newline.
    EXPECT_EQ(run(quote(tool) + " --version", &status), "vantrel-convert " VANTREL_VERSION "\n");
    EXPECT_EQ(status, 0);

    TempDir dir;
    struct Case { std::string args; int status; const char* says; };
    // Every usage error exits with 2; the last row gives -o together with a folder input, which
    // must point to -d.
    const Case cases[] = {
        {"", 2, "no input file"},
        {"-p 7 x.mp4", 2, "profile must be 0, 1, 2 or 3"},
        {"-p", 2, "needs a value"},
        {"--frobnicate x.mp4", 2, "unknown option"},
        {"-o out.wmv a.mp4 b.mp4", 2, "cannot be used with several inputs"},
        {"-o '' " + quote(clip("short.avi")), 2, "output file name is empty"},
        {"-o " + quote(dir.file("x.wmv")) + " " + quote(media_->path()), 2, "use -d for a folder"},
    };
    for (const auto& c : cases) {
        // The command runs inside the empty folder so that stray output would land there. The
        // order "2>&1 >/dev/null" first points stderr at the pipe, then sends stdout away, so err
        // holds stderr only.
        const std::string err = run("cd " + quote(dir.path()) + " && " + quote(tool) + " " + c.args + " 2>&1 >/dev/null", &status);
        EXPECT_EQ(status, c.status) << c.args;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.args << ": " << err;
    }
    // None of the refused commands may have written anything into the folder.
    EXPECT_EQ(countEntries(dir.path()), 0);
}

TEST_F(ConvertCli, ConvertsEachInputAndReportsFailures)
{
    TempDir dir;
    copy(clip("short.avi"), dir.file("clip.avi"));
    int status = 0;
    // One good input and one missing one: the good file is still converted, and the exit status 1
    // reports the failure.
    const std::string out = run(quote(tool) + " -p 1 " + quote(dir.file("clip.avi")) + " " +
                                    quote(dir.file("missing.avi")) + " 2>" + quote(dir.file("err.txt")),
                                &status);
    EXPECT_EQ(status, 1);
    // By default the output stands beside the input with a .wmv extension, and the line reports
    // its media seconds, which must begin with "1." for this one-second clip.
    EXPECT_NE(out.find("clip.avi -> " + dir.file("clip.wmv") + ": 1."), std::string::npos) << out;
    EXPECT_NE(out.find(" s of media in "), std::string::npos) << out;
    const std::string err = read(dir.file("err.txt"));
    EXPECT_NE(err.find("missing.avi: Cannot open"), std::string::npos) << err;
    // The summary goes to stderr and counts each kind; the failed input adds no media seconds.
    EXPECT_NE(err.find("1 converted, 0 skipped, 1 failed, 0 stopped; 1.1 s of media in "), std::string::npos) << err;
    EXPECT_TRUE(decodesCleanly(dir.file("clip.wmv")));
    // Profile 1 keeps the source's 160-pixel width.
    EXPECT_EQ(probeStreams(dir.file("clip.wmv"))[0]["width"], "160");

    // The attached --output= form names the output file directly.
    run(quote(tool) + " -p3 --output=" + quote(dir.file("chosen.wmv")) + " " + quote(dir.file("clip.avi")) +
            " 2>/dev/null",
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(decodesCleanly(dir.file("chosen.wmv")));
}

// Every output is planned first: a command that would write over one of its
// own inputs, or write two inputs to one file, writes nothing at all.
TEST_F(ConvertCli, PlanRefusesOutputsThatNameInputs)
{
    TempDir dir;
    for (const char* name : {"clip.avi", "clip.wmv", "a.avi", "a.webm", "sub/c.avi", "d/c.avi", "e/e.wmv"})
        copy(clip("short.avi"), dir.file(name));
    ASSERT_EQ(symlink("clip.avi", dir.file("link.avi").c_str()), 0);
    ASSERT_EQ(symlink("e", dir.file("elink").c_str()), 0);
    // link.avi and elink reach clip.avi and folder e through symbolic links; hard.wmv shares
    // a.avi's file through a hard link.
    ASSERT_EQ(link(dir.file("a.avi").c_str(), dir.file("hard.wmv").c_str()), 0);

    struct Case { std::string args; std::vector<std::string> named; };
    // Each row must be refused as a whole: an output that is another input, two inputs that map to
    // one output, an output reached through a symbolic link or through "..", two folders that both
    // produce c.wmv, an output folder that is a link to the input's own folder, and one input
    // named twice.
    const Case cases[] = {
        {"-p 0 clip.avi clip.wmv", {"clip.avi", "clip.wmv"}},
        {"clip.wmv clip.avi", {"clip.avi", "clip.wmv"}},
        {"a.avi a.webm", {"a.avi", "a.webm", "would both be written to a.wmv"}},
        {"-o link.avi clip.avi", {"clip.avi", "link.avi"}},
        {"-o ./sub/../clip.avi clip.avi", {"clip.avi", "is the input itself"}},
        {"-d out sub d", {"sub/c.avi", "d/c.avi", "out/c.wmv"}},
        {"-d elink e/e.wmv", {"e/e.wmv", "elink/e.wmv", "is the input itself"}},
        {"clip.avi ./clip.avi", {"would both be written"}},
    };
    for (const auto& c : cases) {
        // Taken per row, so that each refused command is shown to leave the tree exactly as it
        // found it.
        const std::string before = snapshot(dir.path());
        int status = 0;
        const std::string err =
            run("cd " + quote(dir.path()) + " && " + quote(tool) + " " + c.args + " 2>&1 >/dev/null", &status);
        EXPECT_EQ(status, 2) << c.args << ": " << err;
        for (const auto& n : c.named)
            EXPECT_NE(err.find(n), std::string::npos) << c.args << ": " << err;
        EXPECT_NE(err.find("nothing was converted"), std::string::npos) << c.args << ": " << err;
        EXPECT_EQ(snapshot(dir.path()), before) << c.args;
    }
    // The output of a.avi is a.wmv; an input reached through a hard link
    // under that name is the same file.
    ASSERT_EQ(rename(dir.file("hard.wmv").c_str(), dir.file("a.wmv").c_str()), 0);
    const std::string before = snapshot(dir.path());
    int status = 0;
    const std::string err =
        run("cd " + quote(dir.path()) + " && " + quote(tool) + " clip.avi a.avi 2>&1 >/dev/null", &status);
    EXPECT_EQ(status, 2) << err;
    EXPECT_NE(err.find("a.avi: the output a.wmv is the input itself"), std::string::npos) << err;
    EXPECT_EQ(snapshot(dir.path()), before);
}

// A folder stands for the media files inside it, found by their content; -d
// mirrors its layout; with -n a rerun skips everything and succeeds.
TEST_F(ConvertCli, FoldersMirrorUnderOutputDirAndRerunSkips)
{
    TempDir dir;
    const std::string lib = dir.file("lib");
    // The library: a.avi and a nested b.mkv, an MPEG-TS stream with no extension, a text file
    // named .avi, a JPEG picture, a FIFO, and a link back up to lib.
    copy(clip("short.avi"), lib + "/a.avi");
    copy(clip("short.avi"), lib + "/sub/deeper/b.mkv");
    // The name carries no extension, so the format is given with -f; the run must still recognise
    // the file by its content.
    ASSERT_TRUE(makeMedia("-i " + quote(clip("short.avi")) + " -c copy -f mpegts", lib + "/sub/no_extension"));
    std::ofstream(lib + "/notes.avi") << "not a video, whatever its name says\n";
    ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=64x64 -frames:v 1", lib + "/sub/cover.jpg"));
    // The FIFO has no writer, so reading it would block; the run must set it aside as not a
    // regular file.
    ASSERT_EQ(mkfifo((lib + "/fifo.avi").c_str(), 0644), 0);
    // sub/loop points back at lib, so following it would reach lib's files a second time.
    ASSERT_EQ(symlink("..", (lib + "/sub/loop").c_str()), 0);
    const std::string libBefore = snapshot(lib);
    const std::string out = dir.file("out");

    int status = 0;
    // -n makes the same command a rerun that skips; -j 2 converts two files at a time.
    const std::string command = quote(tool) + " -j 2 -n --json -p0 -d " + quote(out) + " " + quote(lib) + " 2>" +
                                quote(dir.file("err.txt"));
    const std::string json = run(command, &status);
    const std::string err = read(dir.file("err.txt"));
    EXPECT_EQ(status, 0) << err;
    // Only the three media files get records; set-aside entries appear as notes on stderr and are
    // not counted as skipped.
    EXPECT_EQ(jsonStatuses(json), "converted converted converted +summary ") << json;
    for (const char* note : {"notes.avi: not a video or sound file, skipped", "cover.jpg: not a video or sound file",
                             "fifo.avi: not a regular file, skipped",
                             "loop: a folder already searched", "3 converted, 0 skipped, 0 failed, 0 stopped; 3.2 s of media in "})
        EXPECT_NE(err.find(note), std::string::npos) << note << "\n" << err;
    for (const char* name : {"a.wmv", "sub/deeper/b.wmv", "sub/no_extension.wmv"}) {
        EXPECT_TRUE(decodesCleanly(out + "/" + name)) << name;
        EXPECT_NEAR(std::stod(probeFormat(out + "/" + name)["duration"]), 1.0, 0.2) << name;
        EXPECT_NE(json.find("\"output\":\"" + out + "/" + name + "\""), std::string::npos) << name;
    }
    // out holds a.wmv and sub; out/sub holds deeper and no_extension.wmv, so the source layout is
    // mirrored.
    EXPECT_EQ(countEntries(out), 2);
    EXPECT_EQ(countEntries(out + "/sub"), 2);
    // With -d, the source tree is left exactly as it was.
    EXPECT_EQ(snapshot(lib), libBefore);
    // The record's figures are those of the file in place.
    const std::string record = run("grep '/a.avi\"' <<'EOF'\n" + json + "EOF\n");
    struct stat st {};
    ASSERT_EQ(stat((out + "/a.wmv").c_str(), &st), 0);
    // The bytes field must equal the size of the output as it lies on disk.
    EXPECT_NE(record.find("\"bytes\":" + std::to_string(st.st_size) + ","), std::string::npos) << record;
    EXPECT_NE(record.find("\"media_seconds\":1."), std::string::npos) << record;

    const std::string outBefore = snapshot(out);
    // With every output present, -n skips all three and touches nothing in out.
    const std::string again = run(command, &status);
    EXPECT_EQ(status, 0) << read(dir.file("err.txt"));
    EXPECT_EQ(jsonStatuses(again), "skipped skipped skipped +summary ") << again;
    EXPECT_EQ(snapshot(out), outBefore);

    // Without -d the outputs stand beside their sources; a rerun over the
    // folder takes them for what they are, not for new inputs.
    run(quote(tool) + " -n " + quote(lib + "/sub") + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(decodesCleanly(lib + "/sub/deeper/b.wmv"));
    // b.mkv, no_extension and lib's a.avi, reached through loop, were converted by the run before;
    // now each is skipped, and the new .wmv files beside them are recognised as outputs, not new
    // inputs.
    const std::string rerun = run(quote(tool) + " -n --json " + quote(lib + "/sub") + " 2>" + quote(dir.file("err.txt")), &status);
    EXPECT_EQ(status, 0) << read(dir.file("err.txt"));
    // (sub/loop leads up to lib: its a.avi counts once, its a.wmv is an output.)
    EXPECT_EQ(jsonStatuses(rerun), "skipped skipped skipped +summary ") << rerun;
    EXPECT_NE(read(dir.file("err.txt")).find("b.wmv: is the output of"), std::string::npos);
}

// File names are bytes: quotes, control characters and invalid UTF-8 come
// back exactly through Python's json and os.fsencode.
TEST_F(ConvertCli, JsonCarriesAnyFileName)
{
    TempDir dir;
    // A quote, a backslash, a newline, a control byte, valid UTF-8 and an invalid byte, all in one
    // name.
    const std::string name = "we\"ird\\ \n\x01 caf\xc3\xa9 \xff.avi";
    copy(clip("short.avi"), dir.file(name));
    int status = 0;
    const std::string json = run(quote(tool) + " --json -d " + quote(dir.file("out")) + " " +
                                     quote(dir.file(name)) + " 2>/dev/null",
                                 &status);
    EXPECT_EQ(status, 0);
    std::ofstream(dir.file("line.json")) << json;
    // The expected bytes are the full input path, written in binary so that nothing is translated.
    std::ofstream(dir.file("expected"), std::ios::binary) << dir.file(name);
    // Python reads the line as ASCII with surrogateescape and decodes the JSON; os.fsencode must
    // then give back the exact bytes of the input path. splitlines()[0] works because the newline
    // in the name is escaped inside the record. The output must exist as a file.
    const std::string check =
        run("python3 -c 'import json,os,sys\n"
            "r = json.loads(open(sys.argv[1], \"rb\").read().decode(\"ascii\", \"surrogateescape\").splitlines()[0])\n"
            "assert os.fsencode(r[\"input\"]) == open(sys.argv[2], \"rb\").read(), r\n"
            "assert os.path.isfile(r[\"output\"]), r\n"
            "print(r[\"status\"])' " +
            quote(dir.file("line.json")) + " " + quote(dir.file("expected")) + " 2>&1");
    EXPECT_EQ(check, "converted\n") << json;
}

// Names from a NUL-separated list (find -print0) come through whatever bytes
// they hold, keep their paths under -d, and a rerun skips them all.
TEST_F(ConvertCli, FilesFromListTakesAnyName)
{
    TempDir dir;
    // A space, an apostrophe, a newline (which only a NUL-separated list can carry), a leading
    // dash that could pass for an option, an invalid byte, and a subfolder whose name holds a
    // quote and a backslash.
    const std::vector<std::string> names = {"my clip.avi", "Tom's clip 1.flv", "new\nline.avi", "-lead.avi",
                                            "bad\xff name.avi", "sub dir/\"q\" \\.avi"};
    for (const auto& n : names)
        copy(clip("short.avi"), dir.file("lib/" + n));
    // find prints "./name"; the leading "./" is dropped, so each file keeps its path under ../out.
    const std::string command = "cd " + quote(dir.file("lib")) + " && find . -type f -print0 | " + quote(tool) +
                                " --files-from=- -0 -n --json -p 0 -d ../out 2>" + quote(dir.file("err.txt"));
    int status = 0;
    const std::string json = run(command, &status);
    EXPECT_EQ(status, 0) << read(dir.file("err.txt"));
    std::string all;
    // One "converted" per name, six in all.
    for (size_t i = 0; i < names.size(); ++i)
        all += "converted ";
    EXPECT_EQ(jsonStatuses(json), all + "+summary ") << json;
    for (const auto& n : names) {
        // The extension is cut at the last dot, so "sub dir/\"q\" \\.avi" becomes "sub dir/\"q\"
        // \\.wmv" under out.
        const std::string wmv = dir.file("out/" + n.substr(0, n.rfind('.')) + ".wmv");
        EXPECT_TRUE(decodesCleanly(wmv)) << n;
    }
    const std::string again = run(command, &status);
    EXPECT_EQ(status, 0) << read(dir.file("err.txt"));
    EXPECT_EQ(jsonStatuses(again), "skipped skipped skipped skipped skipped skipped +summary ") << again;

    // One name a line, from a file; an empty list is nothing to do.
    std::ofstream(dir.file("list.txt")) << "my clip.avi\n\n-lead.avi\n";
    const std::string plan = run("cd " + quote(dir.file("lib")) + " && " + quote(tool) +
                                     " --files-from=../list.txt --dry-run -d ../plan 2>&1",
                                 &status);
    EXPECT_EQ(status, 0) << plan;
    EXPECT_NE(plan.find("my clip.avi -> ../plan/my clip.wmv: convert"), std::string::npos) << plan;
    EXPECT_NE(plan.find("-lead.avi -> ../plan/-lead.wmv: convert"), std::string::npos) << plan;
    EXPECT_EQ(countEntries(dir.path()), 4);   // lib, out, err.txt, list.txt: no plan/
    // An empty list is not a usage error: exit 0, with a summary only.
    const std::string empty = run(quote(tool) + " --files-from=/dev/null -0 --json 2>/dev/null", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(jsonStatuses(empty), "+summary ") << empty;
    // An unreadable list is refused before anything runs, with exit status 2.
    run(quote(tool) + " --files-from=" + quote(dir.file("missing")) + " 2>" + quote(dir.file("err.txt")), &status);
    EXPECT_EQ(status, 2);
    EXPECT_NE(read(dir.file("err.txt")).find("cannot read the list"), std::string::npos);
}

// --dry-run says what a run would do with each input and writes nothing.
TEST_F(ConvertCli, DryRunPrintsThePlanAndWritesNothing)
{
    TempDir dir;
    for (const char* name : {"clip.avi", "done.avi", "done.wmv", "a.avi", "a.webm"})
        copy(clip("short.avi"), dir.file(name));
    struct Case { std::string args; int status; std::vector<std::string> says; };
    // Plan records in JSON have only four keys, not the ten of a run, which is why jsonStatuses is
    // not used here; the summary has dry_run set to true.
    const Case cases[] = {
        {"-n clip.avi done.avi", 0,
         {"clip.avi -> clip.wmv: convert\n", "done.avi -> done.wmv: skip, the output exists\n",
          "1 to convert, 1 to skip, 0 refused; nothing was written"}},
        {"a.avi a.webm clip.avi", 2, {"a.webm -> a.wmv: refused, a.avi and a.webm would both be written to a.wmv",
                                      "clip.avi -> clip.wmv: convert\n", "1 refused"}},
        {"-d new/deeper clip.avi", 0, {"clip.avi -> new/deeper/clip.wmv: convert\n"}},
        {"--json -n clip.avi done.avi", 0,
         {"{\"input\":\"clip.avi\",\"output\":\"clip.wmv\",\"status\":\"convert\",\"message\":\"\"}\n",
          "{\"input\":\"done.avi\",\"output\":\"done.wmv\",\"status\":\"skip\",\"message\":\"the output exists\"}\n",
          "{\"summary\":{\"dry_run\":true,\"convert\":1,\"skip\":1,\"refused\":0}}\n"}},
    };
    for (const auto& c : cases) {
        const std::string before = snapshot(dir.path());
        int status = 0;
        const std::string out =
            run("cd " + quote(dir.path()) + " && " + quote(tool) + " --dry-run " + c.args + " 2>&1", &status);
        EXPECT_EQ(status, c.status) << c.args << ": " << out;
        for (const auto& text : c.says)
            EXPECT_NE(out.find(text), std::string::npos) << c.args << ": " << text << "\n" << out;
        EXPECT_EQ(snapshot(dir.path()), before) << c.args;
    }
}

// Each stop signal (a CPU-time limit's SIGXCPU among them), with two files
// running: exit 130, nothing in the output folder.
TEST_F(ConvertCli, SignalsStopAllAndLeaveNothing)
{
    TempDir dir;
    copy(clip("long.mp4"), dir.file("one.mp4"));
    copy(clip("long.mp4"), dir.file("two.mp4"));
    for (int signal : {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGXCPU}) {
        const std::string out = dir.file("out");
        // Made afresh for each signal; the rmdir at the end of the loop lets this mkdir succeed
        // again.
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        // One error file per signal, so one run's messages never mix with another's.
        const std::string err = dir.file("err" + std::to_string(signal) + ".txt");
        // out/nested does not exist beforehand, so a folder created by the run and left behind
        // would show up in out.
        const pid_t child = start({"-j", "2", "-d", out + "/nested", dir.file("one.mp4"), dir.file("two.mp4")}, err);
        // Both files show progress before the signal comes.
        EXPECT_TRUE(waitForText(err, "one.mp4: ") && waitForText(err, "two.mp4: ")) << read(err);
        kill(child, signal);
        int status = 0;
        waitpid(child, &status, 0);
        // A normal exit, not death by the signal: the program must catch each of these signals and
        // then exit with 130.
        ASSERT_TRUE(WIFEXITED(status)) << strsignal(signal);
        EXPECT_EQ(WEXITSTATUS(status), 130) << strsignal(signal);
        EXPECT_EQ(countEntries(out), 0) << strsignal(signal) << ": " << run("ls -laR " + quote(out));
        const std::string text = read(err);
        EXPECT_NE(text.find("one.mp4: stopped; no output written"), std::string::npos) << text;
        EXPECT_NE(text.find("two.mp4: stopped; no output written"), std::string::npos) << text;
        EXPECT_NE(text.find("0 converted, 0 skipped, 0 failed, 2 stopped; 0.0 s of media"), std::string::npos) << text;
        // rmdir removes only an empty folder, which countEntries has just shown out to be.
        rmdir(out.c_str());
    }
}

// Whenever the stop comes, even while a file is being put in place, each
// record tells the truth: "converted" exactly for the outputs in place (and
// they decode), nothing for the others.
TEST_F(ConvertCli, StopAtAnyMomentReportsWhatIsInPlace)
{
    TempDir dir;
    std::vector<std::string> args{"-j", "2", "--json", "-d", dir.file("out")};
    // Eight short clips, so the stop can land before, during or after any one of them.
    for (int i = 0; i < 8; ++i) {
        copy(clip("short.avi"), dir.file("in/" + std::to_string(i) + ".avi"));
        args.push_back(dir.file("in/" + std::to_string(i) + ".avi"));
    }
    const std::string err = dir.file("err.txt"), out = dir.file("out.json");
    const pid_t child = start(args, err, out);
    // The first newline in out.json means the first record was written, so the stop comes in the
    // middle of the batch.
    EXPECT_TRUE(waitForText(out, "\n")) << read(err);
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // The last line must be the summary; every record must be converted or stopped; the files in
    // out must equal exactly the converted outputs, with no leftover temporaries, and each must
    // decode with empty ffmpeg stderr. It prints True only when all eight were converted before
    // the stop took effect.
    const std::string check = run(
        "python3 -c 'import json,os,sys,subprocess\n"
        "lines = [json.loads(l) for l in open(sys.argv[1])]\n"
        "assert \"summary\" in lines[-1], lines[-1]\n"
        "records = lines[:-1]\n"
        "converted = {r[\"output\"] for r in records if r[\"status\"] == \"converted\"}\n"
        "assert all(r[\"status\"] in (\"converted\", \"stopped\") for r in records), records\n"
        "present = {os.path.join(sys.argv[2], n) for n in os.listdir(sys.argv[2])}\n"
        "assert present == converted, (present, converted)\n"
        "for f in present:\n"
        "  assert subprocess.run([\"ffmpeg\", \"-v\", \"error\", \"-i\", f, \"-f\", \"null\", \"-\"],"
        " capture_output=True).stderr == b\"\", f\n"
        "print(len(records) == 8 and len(converted) == 8)' " +
        quote(out) + " " + quote(dir.file("out")) + " 2>&1");
    // Every file converted before the stop took effect: success; otherwise stopped.
    EXPECT_TRUE(check == "True\n" || check == "False\n") << check << read(err);
    EXPECT_EQ(WEXITSTATUS(status), check == "True\n" ? 0 : 130) << read(err);
}

// `| head -1`: once the reader has its line the run stops; the file that
// was running leaves nothing.
TEST_F(ConvertCli, ClosedPipeStopsTheRun)
{
    TempDir dir;
    const std::string out = dir.file("out");
    int status = 0;
    // The braces group the tool with echo, so $? is the tool's own status rather than the
    // pipeline's. timeout bounds the run, and head -1 closes the pipe after the first record.
    const std::string first =
        run("{ timeout 120 " + quote(tool) + " --json -d " + quote(out) + " " + quote(clip("short.avi")) + " " +
                quote(clip("long.mp4")) + " 2>" + quote(dir.file("err.txt")) + "; echo $? >" +
                quote(dir.file("status")) + "; } | head -1",
            &status);
    // Only the first record reaches the reader, with no summary, so the result is the single
    // status.
    EXPECT_EQ(jsonStatuses(first), "converted ") << first;
    EXPECT_EQ(read(dir.file("status")), "130\n") << read(dir.file("err.txt"));
    EXPECT_TRUE(decodesCleanly(out + "/short.wmv"));
    // Only short.wmv: the interrupted long.mp4 leaves nothing in out.
    EXPECT_EQ(countEntries(out), 1) << run("ls -la " + quote(out));
    EXPECT_NE(read(dir.file("err.txt")).find("long.mp4: stopped; no output written"), std::string::npos);
}

// On a terminal every running file has its own line, redrawn in place.
TEST_F(ConvertCli, TerminalShowsALinePerRunningFile)
{
    // script(1) runs the command on a pseudo-terminal; without it the test cannot give the program
    // a terminal.
    if (run("command -v script").empty())
        GTEST_SKIP() << "no script(1) to give the program a terminal";
    TempDir dir;
    copy(clip("long.mp4"), dir.file("one.mp4"));
    copy(clip("long.mp4"), dir.file("two.mp4"));
    // The inner quote protects the tool's path; the outer one passes the whole command to -c as a
    // single argument, and the typescript goes to /dev/null.
    const std::string screen =
        run("cd " + quote(dir.path()) + " && timeout 120 script -qec " +
            quote(quote(tool) + " -j 2 -p 0 -d out one.mp4 two.mp4") + " /dev/null");
    // The overall line and one line per file.
    const auto twoLines = screen.find("\033[3A\r\033[J");
    // The sequence moves the cursor up three lines, returns to the first column and clears below:
    // the first redraw of the three-line block, so everything from there to the end is checked.
    ASSERT_NE(twoLines, std::string::npos) << screen;
    const std::string redraw = screen.substr(twoLines);
    // Each running file has its own line, beginning with its name and an opening bracket.
    EXPECT_NE(redraw.find("one.mp4 ["), std::string::npos) << redraw;
    EXPECT_NE(redraw.find("two.mp4 ["), std::string::npos) << redraw;
    EXPECT_NE(redraw.find("% "), std::string::npos) << redraw;
    EXPECT_NE(redraw.find(" of 2 files, "), std::string::npos) << redraw;
    EXPECT_NE(redraw.find(" of media"), std::string::npos) << redraw;
    EXPECT_NE(redraw.find("one.mp4 -> out/one.wmv"), std::string::npos) << redraw;
    EXPECT_NE(redraw.find("two.mp4 -> out/two.wmv"), std::string::npos) << redraw;
    // 60.0 s is the two 30-second copies of long.mp4.
    EXPECT_NE(redraw.find("2 converted, 0 skipped, 0 failed, 0 stopped; 60.0 s of media in "), std::string::npos)
        << redraw;
}
