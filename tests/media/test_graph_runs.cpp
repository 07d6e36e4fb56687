// The graph's life across runs: a second run on the same graph, stopping
// and abandoning a run, seeking while it goes on, positions, listeners and
// event delivery.
#include "media_fixture.h"

#include "base/exception.h"
#include "media/errors.h"

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::media;
using namespace vantrel::test;

namespace {

// Created in SetUpTestSuite and deleted in TearDownTestSuite, so the 20-second clip is made once
// and shared by every GraphRuns test.
TempDir* dir = nullptr;
std::string longClip;   // 20 s, 640x480

class GraphRuns : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        longClip = dir->file("long.mp4");
        ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=640x480:rate=30:duration=20 -f lavfi -i "
                              "sine=duration=20 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest",
                              longClip));
    }
    static void TearDownTestSuite() { delete dir; }
};


// Records each notification as a string so tests can compare the exact sequence; with refusePlay
// set it throws at PlayStarting, which lets a test check that a listener can refuse Play.
struct Recorder : GraphListener {
    std::vector<std::string> seen;
    bool refusePlay = false;
    void graphChanged(Change c) override
    {
        // Indexed by the Change value as an int, so the code relies on Change's values running
        // from 0 to 5 in this order.
        static const char* names[] = {"Activated", "Deactivated", "RenderStarting", "RenderEnded", "PlayStarting",
                                      "PauseOrStop"};
        seen.push_back(names[static_cast<int>(c)]);
        if (c == Change::PlayStarting && refusePlay)
            throw EOutOfResources("Not enough timers available");
    }
    // Events are logged by their numeric code; PositionsListenersAndEvents expects "event 1" as
    // the last entry once a run completes.
    void graphEvent(const GraphEvent& e) override { seen.push_back("event " + std::to_string(e.code)); }
};

} // namespace

TEST_F(GraphRuns, ASecondRunConvertsTheNewInput)
{
    ActiveGraph g;
    TFilterGraph& graph = g.graph;
    TASFWriter& writer = g.writer;
    const std::string small = dir->file("small.mp4");
    ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -c:v mpeg4", small));
    const std::string wide = dir->file("wide.mp4");
    ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=1280x720:rate=25:duration=2 -f lavfi -i sine=duration=2 "
                          "-c:v mpeg4 -c:a aac -shortest",
                          wide));

    // The last argument is the profile index; the same graph and writer run twice, with different
    // inputs and profiles.
    auto first = convert(graph, writer, small, dir->file("first.wmv"), 0);
    ASSERT_TRUE(first.completed) << first.message;
    auto second = convert(graph, writer, wide, dir->file("second.wmv"), 2);
    ASSERT_TRUE(second.completed) << second.message;

    auto streams = probeStreams(dir->file("second.wmv"));
    ASSERT_EQ(streams.size(), 2u);
    // The 1280x720 source is scaled down keeping 16:9, which yields 640x360 when the bound is 640
    // wide.
    EXPECT_EQ(streams[0]["width"], "640");
    EXPECT_EQ(streams[0]["height"], "360");
    EXPECT_TRUE(decodesCleanly(dir->file("first.wmv")));
    EXPECT_TRUE(decodesCleanly(dir->file("second.wmv")));
    // The first input had no sound, so its file has one stream; the second run, which had sound,
    // did not change it.
    EXPECT_EQ(probeStreams(dir->file("first.wmv")).size(), 1u);
}

TEST_F(GraphRuns, StoppedOrAbandonedRunsLeaveNoFile)
{
    TempDir out;
    {
        // Graph and writer live in this block so that the closing brace destroys them in the
        // middle of the second run.
        TFilterGraph graph;
        TASFWriter writer;
        writer.setFilterGraph(&graph);
        graph.setActive(true);
        bool event = false;
        // The notify callback must not fire for a run ended by Stop.
        graph.setNotify([&] { event = true; });
        writer.setProfile(wmp_V80_768Video);
        writer.setFileName(out.file("stopped.wmv"));
        graph.RenderFile(longClip);
        ASSERT_TRUE(graph.Play());
        // Stopped once frames are on their way to the file.
        ASSERT_TRUE(waitUntil([&] { return graph.stats().videoFrames > 0; }));
        EXPECT_TRUE(graph.running());
        graph.Stop();
        EXPECT_FALSE(graph.running());
        EXPECT_FALSE(event);
        EXPECT_EQ(countEntries(out.path()), 0);

        // Abandoned: the graph goes away in the middle of a run.
        writer.setFileName(out.file("abandoned.wmv"));
        graph.RenderFile(longClip);
        // No Stop follows this Play: the block's end destroys the running graph.
        graph.Play();
        ASSERT_TRUE(waitUntil([&] { return graph.stats().videoFrames > 0; }));
    }
    // Even after the graph is destroyed mid-run, neither output nor temporary file is left.
    EXPECT_EQ(countEntries(out.path()), 0);
}

// Play and Stop in every order on one rendered source: each sequence is
// defined, ends in a complete file or in nothing, and never ends the program.
TEST_F(GraphRuns, PlayAndStopInAnyOrder)
{
    const std::string clip = dir->file("short.mp4");
    ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i sine=duration=2 "
                          "-c:v mpeg4 -c:a aac -shortest",
                          clip));
    // Finish pumps events until completions equals the number of Finish steps met so far.
    enum Step { Play, Stop, Finish };   // Finish: wait for the run's end
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool fileAtEnd;
    };
    // fileAtEnd is false only when the sequence ends in Stop with no Play after it.
    const Case cases[] = {
        {"play, play", {Play, Play, Finish}, true},
        {"play, stop, play", {Play, Stop, Play, Finish}, true},
        {"play, stop, stop", {Play, Stop, Stop}, false},
        {"stop before play, then play", {Stop, Play, Finish}, true},
        {"a finished run played again", {Play, Finish, Play, Finish}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        ActiveGraph g;
        int completions = 0;
        // OnGraphComplete calls are delivered from handleEvents inside the wait loop, so
        // completions changes only there.
        g.graph.OnGraphComplete = [&](TFilterGraph*, HRESULT, void*) { ++completions; };
        g.graph.setNotify([] {});
        g.writer.setProfile(wmp_V80_256Video);
        g.writer.setFileName(out.file("out.wmv"));
        g.graph.RenderFile(clip);
        int expected = 0;
        for (Step step : c.steps) {
            if (step == Play) {
                EXPECT_TRUE(g.graph.Play());
            } else if (step == Stop) {
                g.graph.Stop();
                EXPECT_FALSE(g.graph.running());
            } else {
                // In "a finished run played again", expected goes to 1 and then 2, so the second
                // Finish waits for a second completion, proving the replay made a new run.
                ++expected;
                ASSERT_TRUE(waitUntil([&] {
                    g.graph.handleEvents();
                    return completions == expected;
                }));
            }
        }
        // Whatever the sequence, nothing but out.wmv may be in the folder.
        EXPECT_EQ(leftBehind(out.path(), {}, {"out.wmv"}), "");
        if (c.fileAtEnd)
            EXPECT_TRUE(decodesCleanly(out.file("out.wmv")));
        else
            EXPECT_EQ(countEntries(out.path()), 0);
    }
}

TEST_F(GraphRuns, SeekingSkipsAheadAndKeepsTheFileValid)
{
    ActiveGraph g;
    TFilterGraph& graph = g.graph;
    TASFWriter& writer = g.writer;
    const std::string out = dir->file("seeked.wmv");
    // The callback runs on the graph during the conversion. Positions are in 100-ns units: the 20
    // s clip gives 200000000, so duration / 1e7 is 20, and target is 15 s.
    auto r = convert(graph, writer, longClip, out, 0, [](TFilterGraph& g) {
        std::int64_t duration = 0, stop = 0;
        ASSERT_EQ(g.GetDuration(&duration), S_OK);
        ASSERT_EQ(g.GetStopPosition(&stop), S_OK);
        EXPECT_NEAR(duration / 1e7, 20.0, 0.1);
        EXPECT_EQ(stop, duration);
        std::int64_t target = 15 * 10000000LL;
        EXPECT_EQ(g.SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    });
    ASSERT_TRUE(r.completed) << r.message;
    int frames = 0;
    EXPECT_TRUE(decodesCleanly(out, &frames));
    const double seconds = std::atof(probeFormat(out)["duration"].c_str());
    // Only what came before the seek and the last five seconds were encoded.
    EXPECT_GT(seconds, 4.5);
    // The output holds what played before the seek plus the 5 s from 15 s to the end, so it must
    // fall between 4.5 and 12 seconds.
    EXPECT_LT(seconds, 12.0);
    // The sound may run on a little past the last picture.
    EXPECT_NEAR(frames, seconds * 30, 10);
    // Timestamps run on without a jump back in every stream.
    const std::string packets = run("ffprobe -v error -show_entries packet=stream_index,pts_time -of csv=p=0 " +
                                    quote(out));
    // Each stream's last timestamp starts at -1 so its first packet never counts as going
    // backwards; only stream indexes 0 and 1 are tracked.
    double last[2] = {-1, -1};
    int backwards = 0;
    for (size_t pos = 0; pos < packets.size();) {
        const size_t end = packets.find('\n', pos);
        const std::string line = packets.substr(pos, end - pos);
        // Without a final newline end is npos: substr takes the rest and pos jumps to the end,
        // stopping the loop.
        pos = end == std::string::npos ? packets.size() : end + 1;
        int index = 0;
        double t = 0;
        // Lines that do not parse as "index,time" are skipped rather than counted.
        if (std::sscanf(line.c_str(), "%d,%lf", &index, &t) == 2 && index >= 0 && index < 2) {
            if (t < last[index])
                ++backwards;
            last[index] = t;
        }
    }
    EXPECT_EQ(backwards, 0);
}

TEST_F(GraphRuns, PositionsListenersAndEvents)
{
    TFilterGraph graph;
    TASFWriter writer;
    writer.setFilterGraph(&graph);
    std::int64_t value = 0;
    // Before anything is rendered, GetDuration returns a failure code.
    EXPECT_LT(graph.GetDuration(&value), 0);   // nothing rendered yet
    EXPECT_EQ(graph.RenderFile(longClip), S_FALSE);   // inactive: does nothing
    EXPECT_FALSE(graph.Play());

    Recorder recorder;
    graph.addListener(&recorder);
    graph.setActive(true);
    recorder.refusePlay = true;
    writer.setFileName(dir->file("refused.wmv"));
    graph.RenderFile(longClip);
    // The listener's exception comes out of Play, and the graph is not left running.
    EXPECT_THROW(graph.Play(), EOutOfResources);
    EXPECT_FALSE(graph.running());
    // The refused Play is followed by neither Deactivated nor PauseOrStop.
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"Activated", "RenderStarting", "RenderEnded", "PlayStarting"}));

    // Events reach the linked controls first, then the handlers; an
    // exception from a handler goes to the graph's exception road.
    recorder.refusePlay = false;
    recorder.seen.clear();
    std::string order;
    std::exception_ptr caught;
    graph.OnEventException = [&](std::exception_ptr e) { caught = e; };
    const std::string small = dir->file("tiny.mp4");
    ASSERT_TRUE(makeMedia("-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -c:v mpeg4", small));
    // The handler checks sender and result, then throws; the throw must land in OnEventException
    // instead of leaving handleEvents.
    graph.OnGraphComplete = [&](TFilterGraph* sender, HRESULT result, void*) {
        EXPECT_EQ(sender, &graph);
        EXPECT_EQ(result, S_OK);
        order += "complete";
        throw std::runtime_error("handler failed");
    };
    writer.setFileName(dir->file("tiny2.wmv"));
    graph.RenderFile(small);
    // Cleared after RenderFile so the log starts at PlayStarting.
    recorder.seen.clear();
    graph.Play();
    // handleEvents delivers queued events on this thread; the result of waitUntil is not asserted,
    // because a timeout is caught by the check on order.
    waitUntil([&] {
        graph.handleEvents();
        return !order.empty();
    });
    EXPECT_EQ(order, "complete");
    ASSERT_FALSE(recorder.seen.empty());
    EXPECT_EQ(recorder.seen.front(), "PlayStarting");
    EXPECT_EQ(recorder.seen.back(), "event 1");
    ASSERT_TRUE(caught);
    EXPECT_EQ(exceptionMessage(caught), "handler failed");
    // The recorder is declared after the graph and so is destroyed before it; removing it here
    // means the graph no longer refers to it.
    graph.removeListener(&recorder);
}
