// The command line of vantrel-convert, parsed with getopt_long's conventions
// (-p2, --profile=2, -o FILE, --output=FILE, --, options after inputs).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantrel::convert {

struct Options {
    int profile = 2;                     // index into the profile table ("768")
    std::optional<std::string> output;   // -o; unset: each input's own output path
    std::string outputDir;               // -d; empty: outputs beside their inputs
    bool noClobber = false;              // -n: an existing output is skipped
    int jobs = 1;                        // -j: files converted at once
    bool json = false;                   // --json: one record per file on stdout
    std::optional<std::string> filesFrom; // --files-from: a list of inputs ("-": stdin)
    bool nullNames = false;              // -0: the list's names end in NUL, not a line end
    bool dryRun = false;                 // --dry-run: print the plan, write nothing
    int audioTrack = 0;                  // --audio=N: the Nth sound track (from 1); 0: not by number
    std::string audioLanguage;           // --audio=LANG: the first sound track in LANG
    bool help = false;
    bool version = false;
    std::vector<std::string> inputs;     // files and folders, as given
};

// The most files converted at once: each one is a whole graph with its own
// encoder threads, so more than this only thrashes.
constexpr int kMaxJobs = 64;

// Parses argv; on a usage error returns false and sets `error`.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);
std::string usageText(const char* program);

} // namespace vantrel::convert
