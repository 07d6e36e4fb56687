// The progress of one conversion on the terminal: a bar redrawn in place
// on a terminal, a plain line every tenth otherwise (logs, pipes).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vantrel::convert {

class ProgressDisplay {
public:
    ProgressDisplay(std::FILE* out, bool terminal, std::string name);

    // `position` and `duration` in 100 ns units of the source (duration -1:
    // unknown); `elapsed` in seconds of wall time.
    void update(std::int64_t position, std::int64_t duration, double elapsed);
    // Ends the bar's line (terminal only).
    void finish();

    // "12.3%  2.4x  0:07 left" and the like; public for the tests.
    static std::string describe(std::int64_t position, std::int64_t duration, double elapsed);

private:
    std::FILE* out_;
    bool terminal_;
    std::string name_;
    int lastTenth_ = -1;
    bool drawn_ = false;
};

} // namespace vantrel::convert
