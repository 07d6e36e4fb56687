#include "convert/progress.h"

#include <algorithm>
#include <cmath>

namespace vantrel::convert {

ProgressDisplay::ProgressDisplay(std::FILE* out, bool terminal, std::string name)
    : out_(out), terminal_(terminal), name_(std::move(name))
{
}

static std::string clock(double seconds)
{
    const long s = std::lround(std::max(0.0, seconds));
    char buffer[32];
    if (s >= 3600)
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld", s / 60, s % 60);
    return buffer;
}

std::string ProgressDisplay::describe(std::int64_t position, std::int64_t duration, double elapsed)
{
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

void ProgressDisplay::update(std::int64_t position, std::int64_t duration, double elapsed)
{
    const std::string text = describe(position, duration, elapsed);
    if (terminal_) {
        constexpr int kWidth = 30;
        const double fraction = duration > 0 ? std::clamp(static_cast<double>(position) / duration, 0.0, 1.0) : 0.0;
        const int filled = static_cast<int>(fraction * kWidth);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.resize(kWidth, '.');
        std::fprintf(out_, "\r%s [%s] %s\033[K", name_.c_str(), bar.c_str(), text.c_str());
        std::fflush(out_);
        drawn_ = true;
        return;
    }
    const int tenth = duration > 0 ? static_cast<int>(10.0 * position / duration) : -1;
    if (tenth > lastTenth_ && tenth < 10) {
        lastTenth_ = tenth;
        std::fprintf(out_, "%s: %s\n", name_.c_str(), text.c_str());
        std::fflush(out_);
    }
}

void ProgressDisplay::finish()
{
    if (terminal_ && drawn_) {
        std::fprintf(out_, "\r\033[K");
        std::fflush(out_);
    }
}

} // namespace vantrel::convert
