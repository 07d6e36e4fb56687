/*
 * Formats and draws progress. Off a terminal, ProgressBoard::show prints a line when a slot's file
 * reaches a new tenth. On a terminal, it erases its last drawing and redraws the overall line and
 * one bar per running file, counting the lines for erase. overallProgress fills the overall
 * figures. SearchProgress throttles a one-line counter during the folder search.
 */
#include "convert/progress.h"

#include <algorithm>
#include <cmath>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vantrel::convert {

namespace {

// Rounds to whole seconds, negatives to zero: 65 gives 1:05 and 3725 gives 1:02:05.
std::string clock(double seconds)
{
    const long s = std::lround(std::max(0.0, seconds));
    char buffer[32];
    if (s >= 3600)
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld", s / 60, s % 60);
    return buffer;
}

winsize terminalSize(std::FILE* out)
{
    winsize size{};
    // A failed query or a screen too small for the layout falls back to 80 by 24.
    if (ioctl(fileno(out), TIOCGWINSZ, &size) != 0 || size.ws_col <= 20 || size.ws_row < 4)
        size.ws_col = 80, size.ws_row = 24;
    return size;
}

// Cuts `text` to at most `width` bytes without splitting a UTF-8 character,
// so a line never wraps and the redraw can count its lines.
std::string fitted(const std::string& text, size_t width)
{
    if (text.size() <= width)
        return text;
    size_t end = width;
    // text[end] is the first byte dropped; while it is a continuation byte the cut moves back, so
    // "abcdé" at width 5 gives "abcd".
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

} // namespace

ProgressBoard::ProgressBoard(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

std::string ProgressBoard::describe(std::int64_t position, std::int64_t duration, double elapsed)
{
    // Speed is media seconds per wall second, 0 for the first 0.05 s; 30 s of 120 s after 10 s
    // gives 25.0%, 3.0x, 0:30 left.
    const double done = position / 1e7;
    const double speed = elapsed > 0.05 ? done / elapsed : 0.0;
    char buffer[96];
    if (duration > 0) {
        const double fraction = std::clamp(static_cast<double>(position) / duration, 0.0, 1.0);
        const double left = speed > 0 ? (duration / 1e7 - done) / speed : 0.0;
        std::snprintf(buffer, sizeof buffer, "%5.1f%%  %.1fx  %s left", fraction * 100.0, speed,
                      speed > 0 ? clock(left).c_str() : "-:--");
    } else {
        std::snprintf(buffer, sizeof buffer, "%s done  %.1fx", clock(done).c_str(), speed);
    }
    return buffer;
}

Overall overallProgress(int filesTotal, int finishedFiles, int convertedFiles, double finishedMedia,
                        const std::vector<RunningFile>& running, double elapsed)
{
    Overall o;
    o.filesTotal = filesTotal;
    o.filesDone = finishedFiles;
    o.elapsed = elapsed;
    o.mediaDone = finishedMedia;
    o.mediaTotal = finishedMedia;
    // known counts the files whose length is in mediaTotal.
    int known = convertedFiles;
    for (const auto& f : running) {
        o.mediaDone += f.position / 1e7;
        if (f.duration > 0) {
            o.mediaTotal += f.duration / 1e7;
            ++known;
        }
    }
    // With 2 converted files totalling 600 s, one running of 300 s and 10 in all, the 7 unseen
    // count at 900/3 = 300 s each, for 3000 s.
    const int unseen = filesTotal - finishedFiles - static_cast<int>(running.size());
    if (unseen > 0 && known > 0) {
        o.mediaTotal += unseen * (o.mediaTotal / known);
        o.estimated = true;
    }
    // Also estimated when files are unseen but no length is known yet, or a running file has no
    // duration.
    o.estimated = o.estimated || unseen > 0 || known < convertedFiles + static_cast<int>(running.size());
    return o;
}

std::string ProgressBoard::describeOverall(const Overall& o)
{
    const std::string about = o.estimated ? "~" : "";
    std::string text = std::to_string(o.filesDone) + " of " + std::to_string(o.filesTotal) + " files, " +
                       clock(o.mediaDone) + " of " + about + clock(o.mediaTotal) + " of media";
    const double rate = o.elapsed > 0.5 ? o.mediaDone / o.elapsed : 0.0;
    // No time left in the first half second, or while media done exceeds the total.
    if (rate > 0 && o.mediaTotal >= o.mediaDone)
        text += ", " + about + clock((o.mediaTotal - o.mediaDone) / rate) + " left";
    return text;
}

void ProgressBoard::show(const std::vector<RunningFile>& running, const Overall& overall)
{
    if (!terminal_) {
        for (const auto& f : running) {
            const int tenth = f.duration > 0 ? static_cast<int>(10.0 * f.position / f.duration) : -1;
            // Each slot remembers its file and last tenth printed; a new file restarts at -1, and
            // a file with no duration (tenth -1) prints nothing.
            auto& last = lastTenth_[f.slot];
            if (last.first != f.name)
                last = {f.name, -1};
            // Skipped tenths print once; 100% never prints here.
            if (tenth > last.second && tenth < 10) {
                last.second = tenth;
                std::fprintf(out_, "%s: %s\n", f.name.c_str(), describe(f.position, f.duration, f.elapsed).c_str());
            }
        }
        std::fflush(out_);
        return;
    }
    erase();
    const winsize size = terminalSize(out_);
    const size_t width = size.ws_col - 1u;
    // Lines that scrolled off the top cannot be redrawn: more files than the
    // screen has rows end in a count.
    const bool withOverall = overall.filesTotal > 0;
    if (withOverall)
        std::fprintf(out_, "%s\n", fitted(describeOverall(overall), width).c_str());
    // One row stays free below the drawing: 24 rows, the overall line and 30 files show 21 files
    // and a count line.
    const size_t rows = size.ws_row - (withOverall ? 2u : 1u);
    const size_t shown = running.size() <= rows ? running.size() : rows - 1;
    for (size_t i = 0; i < shown; ++i) {
        const RunningFile& f = running[i];
        constexpr int kBar = 20;
        const double fraction =
            f.duration > 0 ? std::clamp(static_cast<double>(f.position) / f.duration, 0.0, 1.0) : 0.0;
        std::string bar(static_cast<size_t>(fraction * kBar), '#');
        bar.resize(kBar, '.');
        const std::string tail = " [" + bar + "] " + describe(f.position, f.duration, f.elapsed);
        // The name gets what the tail leaves, at least 8 bytes; the joined line is cut to width
        // again.
        const std::string name = fitted(f.name, width > tail.size() + 8 ? width - tail.size() : 8);
        std::fprintf(out_, "%s\n", fitted(name + tail, width).c_str());
    }
    if (shown < running.size())
        std::fprintf(out_, "and %zu more running\n", running.size() - shown);
    // erase moves up exactly this many lines, so this must match what was printed.
    drawnLines_ = static_cast<int>(shown + (shown < running.size() ? 1 : 0) + (withOverall ? 1 : 0));
    std::fflush(out_);
}

SearchProgress::SearchProgress(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

void SearchProgress::update(std::size_t looked, std::size_t found)
{
    using namespace std::chrono;
    const auto now = steady_clock::now();
    // A short search says nothing; a long one is shown five times a second
    // on a terminal, in a log after a second and then every five seconds.
    const bool first = last_ == started_;
    if (now - started_ < (terminal_ ? milliseconds(500) : seconds(1)) ||
        (!first && now - last_ < (terminal_ ? milliseconds(200) : seconds(5))))
        return;
    last_ = now;
    // On a terminal, \r and ESC[K clear the line, which is rewritten in place without a newline.
    std::fprintf(out_, "%slooking for video and sound files: %zu looked at, %zu found%s", terminal_ ? "\r\033[K" : "",
                 looked, found, terminal_ ? "" : "\n");
    drawn_ = terminal_;
    std::fflush(out_);
}

void SearchProgress::done()
{
    if (drawn_) {
        std::fprintf(out_, "\r\033[K");
        std::fflush(out_);
    }
    drawn_ = false;
}

void ProgressBoard::erase()
{
    if (terminal_ && drawnLines_ > 0) {
        // Up to the first drawn line, then clear to the end of the screen.
        std::fprintf(out_, "\033[%dA\r\033[J", drawnLines_);
        std::fflush(out_);
    }
    drawnLines_ = 0;
}

} // namespace vantrel::convert
