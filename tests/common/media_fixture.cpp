/*
 * Provides shared helpers for media tests: a scratch folder under /tmp that removes itself, file
 * and folder listing, shell and child-process runners, and wrappers around the ffmpeg and ffprobe
 * command-line tools that build marked clips and measure streams, pictures, flashes, beeps and end
 * times. reshapeSound rewrites a file through libavformat without re-encoding and regroups its
 * sound packets. convert drives a TFilterGraph and TASFWriter through render and play, then pumps
 * graph events until it completes, aborts or runs for three minutes. Failure is mostly reported as
 * false, -1, an empty string or an empty map rather than as an exception.
 */
#include "media_fixture.h"

#include "media/av_types.h"
#include "media/profiles.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace vantrel::test {

TempDir::TempDir()
{
    // mkdtemp writes the unique name over the trailing X's in place, so the pattern has to be a
    // writable array and not a string literal.
    char pattern[] = "/tmp/vantrel-test-XXXXXX";
    path_ = mkdtemp(pattern);
}

TempDir::~TempDir()
{
    // Write permission is given back first because rm -rf cannot delete entries inside a folder
    // that a test made read-only; chmod errors are discarded so that removal still goes ahead.
    run("chmod -R u+w " + quote(path_) + " 2>/dev/null; rm -rf " + quote(path_));
}

// Reads the whole file in binary mode; a file that cannot be opened gives an empty string, the
// same as an empty file.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const std::string& path, const std::string& content)
{
    // The temporary stream opens, truncates, writes and closes in one statement; a failure is not
    // reported.
    std::ofstream(path, std::ios::binary) << content;
}

// Names other than . and .. are counted, and with hiddenOnly only names that begin with a dot; a
// folder that cannot be opened counts as zero.
int countEntries(const std::string& folder, bool hiddenOnly)
{
    int n = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && (!hiddenOnly || name[0] == '.'))
                ++n;
        }
        closedir(d);
    }
    return n;
}

// Gives the same names that countEntries counts, sorted by the set; a folder that cannot be opened
// gives an empty set.
std::set<std::string> entries(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        closedir(d);
    }
    return names;
}

// Lists, one per line, the names now in the folder that were neither there before nor expected, so
// an empty result means nothing was left over; e.g. before {a}, expected {b} and a folder holding
// a, b and c give "c\n".
std::string leftBehind(const std::string& folder, const std::set<std::string>& before,
                       const std::set<std::string>& expected)
{
    std::string left;
    for (const auto& name : entries(folder))
        if (!before.count(name) && !expected.count(name))
            left += name + "\n";
    return left;
}

// Quotes for the shell with single quotes, inside which nothing else is special; each embedded
// quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The child sends stderr and then stdout to the given files, runs the optional hook and then calls
// execv with program as argv[0], with no PATH search; the parent gets the pid, or -1 if fork
// failed, and has to reap the child itself.
pid_t startProgram(const std::string& program, const std::vector<std::string>& args, const std::string& errFile,
                   const std::string& outFile, const std::function<void()>& inChild)
{
    const pid_t child = fork();
    if (child == 0) {
        // Exit code 126 marks a redirection that failed and 127 an exec that failed; _exit skips
        // the atexit handlers and stdio buffers copied from the parent.
        if (!freopen(errFile.c_str(), "w", stderr) || !freopen(outFile.c_str(), "w", stdout))
            _exit(126);
        if (inChild)
            inChild();
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return child;
}

// Runs the command through the shell and collects only its stdout, so callers add 2>&1 when they
// want the messages; status gets the exit code, or -1 when popen fails or the shell did not exit
// normally.
std::string run(const std::string& command, int* status)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        if (status)
            *status = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    const int st = pclose(p);
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// args must already be shell text with any quoting applied; -y overwrites the output, -nostdin
// keeps ffmpeg from reading the terminal, and success means exit status 0.
bool makeMedia(const std::string& args, const std::string& output)
{
    int status = 0;
    run("ffmpeg -nostdin -v error -y " + args + " " + quote(output) + " 2>&1", &status);
    return status == 0;
}

// Copies every stream into output without re-encoding, joining each run of framesEach sound
// packets into one packet that starts earlierSamples earlier, and holds each joined packet back
// until a picture packet lateSeconds past its time has been written, so sound lands late in the
// file order.
bool reshapeSound(const std::string& input, const std::string& output, int framesEach, double lateSeconds,
                  int earlierSamples)
{
    using media::PacketPtr;
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, input.c_str(), nullptr, nullptr) < 0)
        return false;
    // The guards close the input and free the output on every early return below.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> inGuard(in, [](AVFormatContext* c) {
        avformat_close_input(&c);
    });
    AVFormatContext* out = nullptr;
    if (avformat_find_stream_info(in, nullptr) < 0 ||
        avformat_alloc_output_context2(&out, nullptr, nullptr, output.c_str()) < 0)
        return false;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> outGuard(out, [](AVFormatContext* c) {
        avio_closep(&c->pb);
        avformat_free_context(c);
    });
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* s = avformat_new_stream(out, nullptr);
        if (!s || avcodec_parameters_copy(s->codecpar, in->streams[i]->codecpar) < 0)
            return false;
        // A zero codec tag lets the output muxer choose its own tag instead of carrying the input
        // container's.
        s->codecpar->codec_tag = 0;
        s->time_base = in->streams[i]->time_base;
    }
    if (avio_open(&out->pb, output.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out, nullptr) < 0)
        return false;
    // Microseconds in AV_TIME_BASE units; e.g. 0.5 s gives 500000.
    const std::int64_t lateUs = static_cast<std::int64_t>(lateSeconds * AV_TIME_BASE);
    std::vector<PacketPtr> waiting;   // joined sound packets, until the pictures reach their place
    PacketPtr joined;
    int frames = 0;
    bool ok = true;
    // Writes queued packets in order while their time plus lateUs is at most us and stops at the
    // first later one; called with INT64_MAX it flushes the whole queue.
    const auto writeSoundBefore = [&](std::int64_t us) {
        while (ok && !waiting.empty()) {
            AVPacket* p = waiting.front().get();
            if (av_rescale_q(p->dts, out->streams[p->stream_index]->time_base, AV_TIME_BASE_Q) + lateUs > us)
                return;
            ok = av_write_frame(out, p) >= 0;
            waiting.erase(waiting.begin());
        }
    };
    PacketPtr packet = media::makePacket();
    while (ok && av_read_frame(in, packet.get()) >= 0) {
        const AVStream* s = in->streams[packet->stream_index];
        if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            // A new group starts as a writable copy of its first packet, with times moved earlier
            // and converted to the output time base; its duration is cleared because it stood for
            // the first piece only.
            if (!joined) {
                joined = media::makePacket();
                av_packet_ref(joined.get(), packet.get());
                av_packet_make_writable(joined.get());
                // Samples are counted at the sample rate and rescaled to the stream's time base;
                // e.g. 1024 samples at 48000 Hz with a time base of 1/48000 give a shift of 1024.
                const std::int64_t shift = av_rescale_q(earlierSamples, {1, s->codecpar->sample_rate}, s->time_base);
                joined->pts -= shift;
                joined->dts -= shift;
                joined->duration = 0;
                av_packet_rescale_ts(joined.get(), s->time_base, out->streams[packet->stream_index]->time_base);
            } else {
                // Later packets of the group add only their payload; their timestamps are dropped.
                const int at = joined->size;
                ok = av_grow_packet(joined.get(), packet->size) >= 0;
                if (ok)
                    std::memcpy(joined->data + at, packet->data, static_cast<size_t>(packet->size));
            }
            // frames counts packets, not samples; with framesEach 3, packets 1 to 3 form one group
            // and packet 4 starts the next.
            if (++frames == framesEach) {
                waiting.push_back(std::move(joined));
                frames = 0;
            }
        } else if (packet->dts != AV_NOPTS_VALUE) {
            // Sound queued for up to lateSeconds before this picture's time is written ahead of
            // the picture.
            writeSoundBefore(av_rescale_q(packet->dts, s->time_base, AV_TIME_BASE_Q));
            av_packet_rescale_ts(packet.get(), s->time_base, out->streams[packet->stream_index]->time_base);
            ok = ok && av_write_frame(out, packet.get()) >= 0;
        }
        av_packet_unref(packet.get());
    }
    // A last group shorter than framesEach is still written, and the flush then empties the queue.
    if (joined)
        waiting.push_back(std::move(joined));
    writeSoundBefore(INT64_MAX);
    return ok && av_write_trailer(out) >= 0;
}

// Polls every 5 ms and checks one last time at the deadline, so a condition that became true
// during the final sleep still counts.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Reads ffprobe's default output: each [name] line opens a new map, and later key=value lines go
// into the newest one, split at the first '=' so a=b=c gives key a and value b=c; lines before the
// first such header are ignored.
static std::vector<std::map<std::string, std::string>> sections(const std::string& text, const std::string& name)
{
    std::vector<std::map<std::string, std::string>> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "[" + name + "]")
            result.emplace_back();
        else if (!result.empty() && line.find('=') != std::string::npos && line[0] != '[')
            result.back()[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    return result;
}

std::vector<std::map<std::string, std::string>> probeStreams(const std::string& file)
{
    // One map per stream section, from key to text value; empty if ffprobe fails or prints
    // nothing.
    return sections(run("ffprobe -v error -show_streams " + quote(file) + " 2>/dev/null"), "STREAM");
}

std::map<std::string, std::string> probeFormat(const std::string& file)
{
    // Only the first FORMAT section is returned, or an empty map if there is none.
    auto s = sections(run("ffprobe -v error -show_format " + quote(file) + " 2>/dev/null"), "FORMAT");
    return s.empty() ? std::map<std::string, std::string>{} : s.front();
}

// Decodes every stream to the null muxer; the file is clean only if the exit code is 0 and nothing
// was printed at error level. With frames, a second ffprobe pass counts the decoded frames of the
// first video stream, and atoi turns empty output into 0.
bool decodesCleanly(const std::string& file, int* frames)
{
    int status = 0;
    const std::string errors =
        run("ffmpeg -nostdin -v error -i " + quote(file) + " -f null - 2>&1 >/dev/null", &status);
    if (frames) {
        const std::string count = run("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                      "stream=nb_read_frames -of csv=p=0 " +
                                      quote(file) + " 2>/dev/null");
        *frames = std::atoi(count.c_str());
    }
    return status == 0 && errors.empty();
}

// Six fixed decimals give ffmpeg plain decimal text without an exponent; e.g. 0.1 becomes
// 0.100000.
static std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
}

// Accepts either num/den or a plain number, since atof stops at the slash; e.g. 30000/1001 gives
// about 29.97, and a zero or negative denominator gives 0.
static double rateOf(const char* rate)
{
    double num = 0, den = 1;
    const char* slash = std::strchr(rate, '/');
    num = std::atof(rate);
    if (slash)
        den = std::atof(slash + 1);
    return den > 0 ? num / den : 0;
}

// Makes a clip of black pictures with a white top-left and a gray top-right square and/or a sound
// track, and marks the time flash with a full white picture and a 0.1 s 1 kHz tone; a positive
// soundDelay starts the sound later, a negative one the pictures.
bool makeMarkedClip(const MarkedClip& c, const std::string& output, double* flashAt)
{
    // An empty rate string means no picture track, and a sampleRate of zero or less means no sound
    // track.
    const bool picture = *c.rate != 0;
    const bool sound = c.sampleRate > 0;
    const double pictureStart = std::max(0.0, -c.soundDelay);
    const double soundStart = std::max(0.0, c.soundDelay);
    const double rate = picture ? rateOf(c.rate) : 0;
    // The flash starts with a picture, and lasts at least 0.1 s, so that an
    // output at a lower rate still shows it.
    long first = 0, count = 0;
    double at = c.flash;
    if (picture && c.flash >= 0) {
        // Index of the first picture at or after the flash on the pictures' own timeline, with
        // 1e-6 keeping float error from pushing an exact time up a frame; e.g. flash 1.0,
        // pictureStart 0 and rate 25 give first 25, and count is ceil(2.5) = 3 pictures.
        first = std::lround(std::ceil((c.flash - pictureStart) * rate - 1e-6));
        count = std::max<long>(1, std::lround(std::ceil(0.1 * rate - 1e-6)));
        // The reported flash time is that picture's real time, and the beep is placed there too.
        at = pictureStart + first / rate;
    }
    if (flashAt)
        *flashAt = at;

    std::string args;
    if (picture) {
        const std::string flashing = "between(n," + std::to_string(first) + "," + std::to_string(first + count - 1) + ")";
        std::string graph = "color=c=black:s=" + std::to_string(c.width) + "x" + std::to_string(c.height) +
                            ":r=" + c.rate + ":d=" + number(c.seconds) +
                            ",drawbox=x=0:y=0:w=iw/4:h=ih/4:c=white:t=fill"
                            ",drawbox=x=iw*3/4:y=0:w=iw/4:h=ih/4:c=gray:t=fill";
        if (c.flash >= 0)
            graph += ",drawbox=c=white:t=fill:enable='" + flashing + "'";
        graph += std::string(",setsar=") + c.sampleAspect;
        // select keeps only the pictures that the index pattern picks, plus every flash picture,
        // so gaps are uneven but the flash is never dropped.
        if (c.variableRate)
            graph += ",select='lt(mod(n,7),3)+lt(mod(n,11),2)+" + flashing + "'";
        // -itsoffset delays the input that follows it by the given time.
        if (pictureStart > 0)
            args += "-itsoffset " + number(pictureStart) + " ";
        args += "-f lavfi -i " + quote(graph) + " ";
    }
    if (sound) {
        // The beep is placed relative to the sound input's own start, because -itsoffset adds
        // soundStart to it afterwards.
        const double beep = at - soundStart;
        const std::string wave = c.flash >= 0 ? "0.5*sin(2*PI*1000*t)*between(t," + number(beep) + "," +
                                                    number(beep + 0.1) + ")"
                                              : "0";
        const std::string graph = "aevalsrc=exprs='" + wave + "':s=" + std::to_string(c.sampleRate) +
                                  ":c=" + c.layout + ":d=" + number(c.seconds);
        if (soundStart > 0)
            args += "-itsoffset " + number(soundStart) + " ";
        args += "-f lavfi -i " + quote(graph) + " ";
    }
    if (picture)
        args += std::string(c.videoCodec) + (c.variableRate ? " -fps_mode vfr " : " ");
    if (sound)
        args += std::string(c.audioCodec) + " ";
    args += c.extra;
    return makeMedia(args, output);
}

// Searches the raw bytes for every tkhd, skips tracks with a zero width, and writes a, b, c and d
// as 16.16 fixed-point values into the first eight matrix words with the rest zero, leaving the
// ninth word as it was; the file is rewritten only if some track changed.
bool setDisplayMatrix(const std::string& mp4, int a, int b, int c, int d)
{
    std::string data = slurp(mp4);
    const auto word = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at]) << 24 |
                                          static_cast<unsigned char>(data[at + 1]) << 16 |
                                          static_cast<unsigned char>(data[at + 2]) << 8 |
                                          static_cast<unsigned char>(data[at + 3]));
    };
    const auto put = [&](std::size_t at, std::int32_t v) {
        for (int i = 0; i < 4; ++i)
            data[at + i] = static_cast<char>(static_cast<std::uint32_t>(v) >> (24 - 8 * i));
    };
    bool done = false;
    // The matrix follows the header's times, which take 4 bytes each in
    // version 0 and 8 in version 1; the picture's track has a width.
    for (std::size_t at = data.find("tkhd"); at != std::string::npos; at = data.find("tkhd", at + 4)) {
        // The byte after the four-letter type is the box's version.
        const std::size_t matrix = at + (data[at + 4] == 0 ? 44 : 56);
        // The width follows the 36-byte matrix; sound tracks have zero there and are skipped, as
        // is a match too close to the end of the file.
        if (matrix + 40 > data.size() || word(matrix + 36) == 0)
            continue;
        const int values[] = {a, b, 0, c, d, 0, 0, 0};
        // E.g. a=1 gives 65536 and c=-1 gives -65536, which are 1.0 and -1.0 in 16.16.
        for (int i = 0; i < 8; ++i)
            put(matrix + 4 * i, values[i] * 65536);
        done = true;
    }
    if (done)
        write(mp4, data);
    return done;
}

// Grabs one frame at the given time as grayscale PGM and sorts the mean of a corner block a tenth
// of the width and height wide, in the order top-left, top-right, bottom-left, bottom-right: W
// above 190, G between 80 and 170, a dot below 50, ? otherwise.
ShownPicture showPicture(const std::string& file, double at)
{
    ShownPicture shown;
    const std::string input = "-ss " + number(at) + " -i " + quote(file) + " -frames:v 1 ";
    const std::string pgm = run("ffmpeg -nostdin -v error " + input + "-f image2pipe -c:v pgm - 2>/dev/null");
    int maxval = 0, header = 0;
    // %n gives the offset just after maxval, and one more byte skips the single whitespace before
    // the pixels; output that is short or cannot be parsed gives an empty ShownPicture.
    if (std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &shown.width, &shown.height, &maxval, &header) != 3 ||
        pgm.size() < static_cast<std::size_t>(header + 1) + std::size_t(shown.width) * shown.height)
        return {};
    const unsigned char* pixels = reinterpret_cast<const unsigned char*>(pgm.data()) + header + 1;
    const int w = shown.width, h = shown.height, cw = std::max(1, w / 10), ch = std::max(1, h / 10);
    for (auto [x0, y0] : {std::pair{0, 0}, {w - cw, 0}, {0, h - ch}, {w - cw, h - ch}}) {
        long sum = 0;
        for (int y = y0; y < y0 + ch; ++y)
            for (int x = x0; x < x0 + cw; ++x)
                sum += pixels[static_cast<std::size_t>(y) * w + x];
        const long mean = sum / (cw * ch);
        shown.corners += mean > 190 ? 'W' : mean > 80 && mean < 170 ? 'G' : mean < 50 ? '.' : '?';
    }
    int num = 1, den = 1;
    const std::string info = run("ffmpeg -nostdin -v info " + input + "-vf showinfo -f null - 2>&1 | grep -o 'sar:[0-9]*/[0-9]*' | head -1");
    // A missing or invalid sar counts as square pixels.
    if (std::sscanf(info.c_str(), "sar:%d/%d", &num, &den) != 2 || num <= 0 || den <= 0)
        num = den = 1;
    // Display aspect from size and sample aspect; e.g. 720x576 with sar 16/15 gives 11520/8640 =
    // 1.333.
    shown.aspect = static_cast<double>(w) * num / (static_cast<double>(h) * den);
    return shown;
}

// The first time in ffprobe's csv of (time, value) lines whose value passes `loud`.
static double firstWhere(const std::string& csv, const std::function<bool(double)>& loud)
{
    std::istringstream in(csv);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        const std::string value = line.substr(comma + 1);
        // Lines without a value or whose value contains inf are skipped; -1 means no line ever
        // passed.
        if (value.empty() || value.find("inf") != std::string::npos)
            continue;
        if (loud(std::atof(value.c_str())))
            return std::atof(line.c_str());
    }
    return -1;
}

// Latest packet end over all streams: pts_time plus duration_time on each line, skipping lines
// whose pts is N/A and adding nothing when the duration is N/A; -1 if no line gave a time.
double mediaEnd(const std::string& file)
{
    std::istringstream in(run("ffprobe -v error -show_entries packet=pts_time,duration_time -of csv=p=0 " + quote(file) +
                              " 2>/dev/null"));
    double end = -1;
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t comma = line.find(',');
        if (line.empty() || line[0] == 'N')
            continue;
        double at = std::atof(line.c_str());
        if (comma != std::string::npos && line[comma + 1] != 'N')
            at += std::atof(line.c_str() + comma + 1);
        end = std::max(end, at);
    }
    return end;
}

// A lavfi source that decodes `file` from about `from` seconds on.
static std::string source(const char* kind, const std::string& file, double from)
{
    // With from at zero or below no seek_point is added, so decoding starts at the beginning.
    return std::string(kind) + "=" + file + (from > 0 ? ":seek_point=" + number(from) : std::string());
}

// Time of the first picture whose mean luma is above 128, which the full white flash reaches over
// the mostly black pictures; -1 if none does.
double flashTime(const std::string& file, double from)
{
    return firstWhere(run("ffprobe -v error -f lavfi -i " + quote(source("movie", file, from) + ",signalstats") +
                          " -show_entries frame=pts_time:frame_tags=lavfi.signalstats.YAVG -of csv=p=0 2>/dev/null"),
                      [](double luma) { return luma > 128; });
}

// Resampling to 44100 Hz in frames of 441 samples makes each RMS reading cover 10 ms, so the first
// frame above -30 dB gives the beep time to that resolution.
double beepTime(const std::string& file, double from)
{
    return firstWhere(run("ffprobe -v error -f lavfi -i " +
                          quote(source("amovie", file, from) +
                                ",aresample=44100,asetnsamples=n=441,astats=metadata=1:reset=1") +
                          " -show_entries frame=pts_time:frame_tags=lavfi.astats.Overall.RMS_level -of csv=p=0 "
                          "2>/dev/null"),
                      [](double dB) { return dB > -30; });
}

// Sets the writer's profile and output, renders and plays input, then waits for the graph to
// finish. The notify callback only sets pending under the lock and wakes the loop, which then
// calls handleEvents; done is set by the completion handler or by an abort event.
Conversion convert(media::TFilterGraph& graph, media::TASFWriter& writer, const std::string& input,
                   const std::string& output, int profileIndex, void (*during)(media::TFilterGraph&))
{
    using namespace media;
    Conversion result;
    std::mutex lock;
    std::condition_variable cv;
    bool pending = false;
    graph.setNotify([&] {
        std::lock_guard<std::mutex> g(lock);
        pending = true;
        cv.notify_one();
    });
    bool done = false;
    graph.OnGraphComplete = [&](TFilterGraph*, HRESULT, void*) {
        result.completed = true;
        done = true;
    };
    graph.OnDSEvent = [&](TFilterGraph*, const GraphEvent& e) {
        if (e.code == EC_ERRORABORT) {
            result.code = static_cast<HRESULT>(e.param1);
            result.message = EDirectShowException(result.code, e.text).message();
            result.stage = "run";
            done = true;
        }
    };
    writer.setProfile(profileByIndex(profileIndex)->id);
    writer.setFileName(output);
    // stage names the step that failed: render or play when an exception leaves it, run for an
    // abort event, and empty once play has started.
    result.stage = "render";
    try {
        graph.RenderFile(input);
        result.stage = "play";
        graph.Play();
        result.stage.clear();
    } catch (const EDirectShowException& e) {
        result.code = e.code();
        result.message = e.message();
        // Notify is cleared before each return because the callback holds references to this
        // function's locals.
        graph.setNotify(nullptr);
        return result;
    }
    // during lets a test act on the running graph before the wait starts.
    if (during)
        during(graph);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    // Waits in 200 ms slices even when no notification comes, so events are still handled; after
    // three minutes the result comes back with completed false and no code.
    while (!done && std::chrono::steady_clock::now() < deadline) {
        {
            std::unique_lock<std::mutex> g(lock);
            cv.wait_for(g, std::chrono::milliseconds(200), [&] { return pending; });
            // pending is reset under the lock, so a notification that arrives later triggers
            // another pass.
            pending = false;
        }
        graph.handleEvents();
    }
    graph.setNotify(nullptr);
    return result;
}

// Short form that uses a fresh ActiveGraph's graph and writer and no during hook.
Conversion convert(const std::string& input, const std::string& output, int profileIndex)
{
    ActiveGraph g;
    return convert(g.graph, g.writer, input, output, profileIndex);
}

} // namespace vantrel::test
