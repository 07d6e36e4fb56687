// The command line of vantrel-convert.
#pragma once

#include <string>
#include <vector>

namespace vantrel::convert {

struct Options {
    int profile = 2;                  // index into the profile table ("768")
    std::string output;               // -o; empty: the default output path of each input
    std::vector<std::string> inputs;
    bool help = false;
};

// Parses argv; on a usage error returns false and sets `error`.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);
std::string usageText(const char* program);

} // namespace vantrel::convert
