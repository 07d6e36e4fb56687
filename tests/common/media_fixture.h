// Test support shared by the engine's tests: a temporary folder, media made
// with the ffmpeg tool's lavfi sources, ffprobe's view of a file, and a
// whole conversion driven through the graph as the window drives it.
#pragma once

#include "media/asf_writer.h"
#include "media/filter_graph.h"

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vantrel::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The entries of a folder, "." and ".." aside; with `hiddenOnly`, only
// those whose name starts with a dot (the writer's temporaries).
int countEntries(const std::string& folder, bool hiddenOnly = false);
// The names in a folder, "." and ".." aside.
std::set<std::string> entries(const std::string& folder);
// What a run left in `folder` since `before` was taken, other than the
// names in `expected` (what it was meant to write): the names, one per
// line; "" when nothing.
std::string leftBehind(const std::string& folder, const std::set<std::string>& before,
                       const std::set<std::string>& expected = {});

// A file's bytes ("" when it cannot be read), and writing them.
std::string slurp(const std::string& path);
void write(const std::string& path, const std::string& content);

// Runs a shell command; returns its standard output, sets the exit status.
std::string run(const std::string& command, int* status = nullptr);
std::string quote(const std::string& s);

// Makes `output` with `ffmpeg -v error -y ARGS OUTPUT`; false on failure.
// The one place where tests make their input.
bool makeMedia(const std::string& args, const std::string& output);

// Copies `input` (made by makeMedia) with its sound packets reshaped as
// some real files have them: each packet carries `framesEach` frames of
// sound with the first one's time and no duration, and lies `lateSeconds`
// after the pictures of its time in the file. With `earlierSamples` the
// sound's times are that much earlier, so that an MP4 output starts it by
// an edit into its first packet: the decoder then gives the first frames
// it returns no time at all. False on failure.
bool reshapeSound(const std::string& input, const std::string& output, int framesEach, double lateSeconds,
                  int earlierSamples = 0);

// Asks `condition` every few milliseconds until it holds or `limit` passes;
// its last answer. A limit against hangs, not a measure of speed.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::minutes(1));

// ffprobe's stream entries, one map per stream (codec_name, width, ...).
std::vector<std::map<std::string, std::string>> probeStreams(const std::string& file);
// ffprobe's format entries (duration, bit_rate, format_name, ...).
std::map<std::string, std::string> probeFormat(const std::string& file);
// Decodes the whole file with ffmpeg; true when it decodes without an error.
// `frames` gets the number of video frames decoded.
bool decodesCleanly(const std::string& file, int* frames = nullptr);

// A graph with its writer linked and the graph active, as the window holds them.
struct ActiveGraph {
    ActiveGraph()
    {
        writer.setFilterGraph(&graph);
        graph.setActive(true);
    }
    media::TFilterGraph graph;
    media::TASFWriter writer;
};

struct Conversion {
    bool completed = false;          // EC_COMPLETE arrived
    media::HRESULT code = 0;         // the failure's code (render, play or abort)
    std::string message;             // the failure's message
    std::string stage;               // "render", "play" or "run"
};

// Converts `input` to `output` with the profile at `profileIndex` on `graph`
// (which must be active and linked to `writer`), waiting for the end.
// `during` runs once on this thread after Play, e.g. to seek.
Conversion convert(media::TFilterGraph& graph, media::TASFWriter& writer, const std::string& input,
                   const std::string& output, int profileIndex, void (*during)(media::TFilterGraph&) = nullptr);
// The same with a graph and writer of its own.
Conversion convert(const std::string& input, const std::string& output, int profileIndex);

} // namespace vantrel::test
