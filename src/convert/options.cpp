#include "convert/options.h"

#include "media/profiles.h"

#include <cstring>

namespace vantrel::convert {

bool parseOptions(int argc, char** argv, Options& options, std::string& error)
{
    bool onlyInputs = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (onlyInputs || a.empty() || a[0] != '-' || a == "-") {
            if (!a.empty())
                options.inputs.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyInputs = true;
        } else if (a == "-h" || a == "--help") {
            options.help = true;
        } else if (a == "-p" || a == "--profile" || a == "-o" || a == "--output") {
            if (i + 1 >= argc) {
                error = "option " + a + " needs a value";
                return false;
            }
            const std::string value = argv[++i];
            if (a == "-o" || a == "--output") {
                options.output = value;
            } else if (value.size() == 1 && value[0] >= '0' && value[0] <= '3') {
                options.profile = value[0] - '0';
            } else {
                error = "the profile must be 0, 1, 2 or 3, not \"" + value + "\"";
                return false;
            }
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    if (options.help)
        return true;
    if (options.inputs.empty()) {
        error = "no input file given";
        return false;
    }
    if (!options.output.empty() && options.inputs.size() > 1) {
        error = "-o names one output; it cannot be used with several inputs";
        return false;
    }
    return true;
}

std::string usageText(const char* program)
{
    std::string text = std::string("Usage: ") + program + " [-p 0..3] [-o OUTPUT] INPUT...\n\n" +
        "Converts each INPUT video into a Windows Media file (ASF, Windows Media Video 8,\n"
        "Windows Media Audio 2). Without -o the output is the input's path with its\n"
        "extension replaced by .wmv.\n\n"
        "  -p, --profile N   encoding profile (default 2):\n";
    const auto& table = media::profileTable();
    for (size_t i = 0; i < table.size(); ++i) {
        const auto& p = table[i];
        text += "                      " + std::to_string(i) + "  \"" + p.caption + "\"  ";
        if (p.videoBitRate > 0)
            text += "fits " + std::to_string(p.boxWidth) + "x" + std::to_string(p.boxHeight) + ", video " +
                    std::to_string(p.videoBitRate / 1000) + " kbit/s";
        else
            text += "source size, quality-based video";
        text += ", audio " + std::to_string(p.audioBitRate / 1000) + " kbit/s\n";
    }
    text += "  -o, --output FILE write to FILE (one input only)\n"
            "  -h, --help        show this text\n\n"
            "The output appears only once it is complete; Ctrl-C stops and leaves no\n"
            "partial file. Exit status: 0 when every input converted, 1 when any failed,\n"
            "2 for a usage error, 130 when stopped.\n";
    return text;
}

} // namespace vantrel::convert
