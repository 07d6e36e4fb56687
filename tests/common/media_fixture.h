// Test support shared by the engine's tests: a temporary folder, media made
// with the ffmpeg tool's lavfi sources, ffprobe's view of a file, and a
// whole conversion driven through the graph as the window drives it.
#pragma once

#include "media/asf_writer.h"
#include "media/filter_graph.h"

#include <chrono>
#include <functional>
#include <sys/types.h>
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

// Starts `program ARGS` without waiting, its stderr into `errFile` and its
// stdout into `outFile`; `inChild` runs in the child first (limits, the
// environment, another user). Returns the child's process id.
pid_t startProgram(const std::string& program, const std::vector<std::string>& args, const std::string& errFile,
                   const std::string& outFile = "/dev/null", const std::function<void()>& inChild = {});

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

// A clip whose pictures and sound can be told apart after a conversion: a
// black picture with a white block in its top left corner and a gray one in
// its top right (so that every turn and mirror shows), a white flash and a
// 1 kHz beep of 0.1 s starting at the same instant. Made with lavfi sources.
struct MarkedClip {
    const char* container = "mkv";   // the output's extension
    double seconds = 3;              // the length of each stream
    const char* rate = "25";         // picture rate, as ffmpeg takes it ("24000/1001"); "": no picture
    bool variableRate = false;       // pictures left out irregularly, timestamps kept
    int width = 320, height = 180;
    const char* sampleAspect = "1";
    int sampleRate = 44100;          // 0: no sound
    const char* layout = "stereo";
    double soundDelay = 0;           // the sound starts this long after the picture; negative: before
    double flash = 1.0;              // the flash and the beep (moved to the next picture's start); < 0: none
    const char* videoCodec = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p";
    const char* audioCodec = "-c:a aac";
    const char* extra = "";          // further output options
};
// Makes `output`; the instant of the flash and the beep (seconds of the
// file's timeline) goes to `flashAt`.
bool makeMarkedClip(const MarkedClip& clip, const std::string& output, double* flashAt = nullptr);

// Writes the display matrix a phone's recorder puts into an MP4 track
// header: a point (x, y) of the stored picture is shown at
// (a x + c y, b x + d y), y downwards. Each of a..d is -1, 0 or 1.
bool setDisplayMatrix(const std::string& mp4, int a, int b, int c, int d);

// A picture as `ffmpeg` shows it (turned by its display matrix): its size,
// its display aspect, and what lies in each corner, top left, top right,
// bottom left, bottom right: 'W' white, 'G' gray, '.' black, '?' other.
struct ShownPicture {
    int width = 0, height = 0;
    double aspect = 0;      // width / height as shown, sample aspect applied
    std::string corners;
};
ShownPicture showPicture(const std::string& file, double at = 0);

// Where a file's media ends: the latest end (time plus duration) of its
// packets, in seconds. (The ASF header's play duration counts the first
// picture's offset twice.)
double mediaEnd(const std::string& file);

// In a decoded file, from about `from` seconds on: the time of the first
// picture that flashes white, and of the first 10 ms of sound louder than
// -30 dBFS; -1 when none.
double flashTime(const std::string& file, double from = 0);
double beepTime(const std::string& file, double from = 0);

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
