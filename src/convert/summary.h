// The last words of a run: the counts of each end, the media converted and
// the time it took, as the human line and as the last --json record; and the
// plan of a dry run, one record per input.
#pragma once

#include <string>

namespace vantrel::convert {

struct Summary {
    int converted = 0;
    int skipped = 0;
    int failed = 0;
    int stopped = 0;      // running when the stop came; nothing written
    int notStarted = 0;   // never begun because of the stop
    double mediaSeconds = 0;   // of the converted outputs
    double wallSeconds = 0;    // of the whole command
};

// "3 converted, 1 skipped, 0 failed, 0 stopped; 12.0 s of media in 4.2 s"
std::string summaryText(const Summary& s);
// {"summary":{"converted":3,...,"media_seconds":12.000,"wall_seconds":4.200}}
std::string summaryJson(const Summary& s);

// One input of a dry run: status "convert", "skip" or "refused" (message: why).
std::string planJson(const std::string& input, const std::string& output, const std::string& status,
                     const std::string& message);
// {"summary":{"dry_run":true,"convert":N,"skip":N,"refused":N}}
std::string planSummaryJson(int convert, int skip, int refused);

} // namespace vantrel::convert
