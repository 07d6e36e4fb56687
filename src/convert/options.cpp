/*
 * Parses the command line with getopt_long into Options, checking each value as it is read, then
 * applies the checks that need every option at once. parseOptions returns false with a message in
 * `error` at the first problem, leaving any fields set so far in place. It returns true with -h or
 * -V even when no input is given. usageText builds the help text, listing each entry of the
 * profile table.
 */
#include "convert/options.h"

#include "media/profiles.h"

#include <getopt.h>

namespace vantrel::convert {

namespace {

// These start at 0x100 so that a long-only option's value cannot equal any short option character.
enum { kJson = 0x100, kFilesFrom, kDryRun, kAudio };

// Options with a short form return that same character, so one case handles both spellings; the
// all-null entry ends the table as getopt_long requires.
const option kLongOptions[] = {
    {"profile", required_argument, nullptr, 'p'},
    {"output", required_argument, nullptr, 'o'},
    {"output-dir", required_argument, nullptr, 'd'},
    {"no-clobber", no_argument, nullptr, 'n'},
    {"jobs", required_argument, nullptr, 'j'},
    {"json", no_argument, nullptr, kJson},
    {"files-from", required_argument, nullptr, kFilesFrom},
    {"null", no_argument, nullptr, '0'},
    {"dry-run", no_argument, nullptr, kDryRun},
    {"audio", required_argument, nullptr, kAudio},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// A whole decimal number in [low, high]; nothing else (no sign, no blanks).
bool parseNumber(const char* text, int low, int high, int& value)
{
    // Digits only, checked against high after each digit so that a long string cannot overflow n.
    // For example, 03 in [0, 3] gives 3, while 4 or -1 fails; `value` is written only on success.
    if (!*text)
        return false;
    long n = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        n = n * 10 + (*c - '0');
        if (n > high)
            return false;
    }
    if (n < low)
        return false;
    value = static_cast<int>(n);
    return true;
}

// The option as the user spelled it, for messages.
std::string spelled(int argc, char** argv, int index)
{
    // The word before `index`, cut at '=' so that --jobs=x gives --jobs; with no such word, the
    // result is "option".
    if (index > 0 && index <= argc && argv[index - 1]) {
        std::string word = argv[index - 1];
        return word.substr(0, word.find('='));
    }
    return "option";
}

} // namespace

bool parseOptions(int argc, char** argv, Options& options, std::string& error)
{
    // getopt keeps its place in globals: start afresh on every call.
    optind = 0;
    // getopt prints nothing itself, so every message goes through `error`.
    opterr = 0;
    for (;;) {
        // The leading ':' makes a missing value return ':' rather than '?', so it gets its own
        // message below.
        const int c = getopt_long(argc, argv, ":p:o:d:nj:hV0", kLongOptions, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case 'p':
            if (!parseNumber(optarg, 0, 3, options.profile)) {
                error = "the profile must be 0, 1, 2 or 3, not \"" + std::string(optarg) + "\"";
                return false;
            }
            break;
        case 'o':
            // An empty name is a mistake in a script (an unset variable), not a
            // request for the default output path.
            if (!*optarg) {
                error = "the output file name is empty";
                return false;
            }
            options.output = optarg;
            break;
        case 'd':
            if (!*optarg) {
                error = "the output folder name is empty";
                return false;
            }
            options.outputDir = optarg;
            break;
        case 'n':
            options.noClobber = true;
            break;
        case 'j':
            // The upper bound is kMaxJobs; the message quotes the bounds and the text given.
            if (!parseNumber(optarg, 1, kMaxJobs, options.jobs)) {
                error = "the number of jobs must be 1 to " + std::to_string(kMaxJobs) + ", not \"" +
                        std::string(optarg) + "\"";
                return false;
            }
            break;
        case kJson:
            options.json = true;
            break;
        case kFilesFrom:
            // As with -o and -d, an empty list name is refused rather than read as nothing.
            if (!*optarg) {
                error = "the list file name is empty";
                return false;
            }
            options.filesFrom = optarg;
            break;
        case '0':
            options.nullNames = true;
            break;
        case kDryRun:
            options.dryRun = true;
            break;
        case kAudio: {
            // A number counts the sound tracks from 1; two or three letters
            // are a language code.
            const std::string value = optarg;
            // Exactly two or three ASCII letters are a language. For example, eng sets the
            // language and clears the track, 2 sets track 2 and clears the language, and e1 is an
            // error. Each form clears the other, so the last --audio wins.
            const bool letters = (value.size() == 2 || value.size() == 3) &&
                                 value.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") ==
                                     std::string::npos;
            if (letters) {
                options.audioLanguage = value;
                options.audioTrack = 0;
            } else if (parseNumber(optarg, 1, 999, options.audioTrack)) {
                options.audioLanguage.clear();
            } else {
                error = "the sound track must be a number (1 for the first) or a language code such as eng, not \"" +
                        value + "\"";
                return false;
            }
            break;
        }
        case 'h':
            options.help = true;
            break;
        case 'V':
            options.version = true;
            break;
        case ':':
            // For a missing value, such as a trailing --jobs, the message names the option as it
            // was written.
            error = "option " + spelled(argc, argv, optind) + " needs a value";
            return false;
        default:
            // An unknown short option sets optopt to its character, giving -x; an unknown long
            // option leaves optopt at zero, so the word as spelled is used.
            error = "unknown option " +
                    (optopt && optopt != '?' ? std::string("-") + static_cast<char>(optopt) : spelled(argc, argv, optind));
            return false;
        }
    }
    // Options and inputs may be mixed, because getopt_long moves the non-options after the
    // options, starting at optind.
    for (int i = optind; i < argc; ++i)
        if (*argv[i])   // an empty argument names nothing
            options.inputs.push_back(argv[i]);
    // -h and -V succeed before the checks below, so they work without inputs.
    if (options.help || options.version)
        return true;
    // -0 only sets how the list is split, so it is an error without a list.
    if (options.nullNames && !options.filesFrom) {
        error = "-0 needs --files-from";
        return false;
    }
    // A list may well be empty (nothing left to do): that is not a mistake.
    if (options.inputs.empty() && !options.filesFrom) {
        error = "no input file given";
        return false;
    }
    // -o names a single file and -d a folder of outputs, so using both at once is refused.
    if (options.output && !options.outputDir.empty()) {
        error = "-o and -d cannot be used together";
        return false;
    }
    // For example, -o out.wmv a.avi b.avi is refused because it has two inputs.
    if (options.output && options.inputs.size() > 1) {
        error = "-o names one output; it cannot be used with several inputs";
        return false;
    }
    return true;
}

std::string usageText(const char* program)
{
    std::string text = std::string("Usage: ") + program + " [OPTION]... INPUT...\n\n" +
        "Converts each INPUT video into a Windows Media file (ASF, Windows Media Video 8,\n"
        "Windows Media Audio 2). A folder as INPUT stands for every media file inside it,\n"
        "recursively (found by probing; other files are skipped with a note). Without -o\n"
        "or -d the output is the input's path with its extension replaced by .wmv.\n"
        "The last line says how many files converted, were skipped, failed or were\n"
        "stopped, with the seconds of media and of wall time.\n\n"
        "  -p, --profile=N       encoding profile (default 2):\n";
    // The profile lines are built from the table, each numbered by its index.
    const auto& table = media::profileTable();
    for (size_t i = 0; i < table.size(); ++i) {
        const auto& p = table[i];
        text += "                          " + std::to_string(i) + "  \"" + p.caption + "\"  ";
        // A positive video bit rate means a fixed rate within a box size; otherwise the size
        // follows the source and the rate follows quality. Rates are shown in kbit/s by integer
        // division, so 256000 gives 256.
        if (p.videoBitRate > 0)
            text += "fits " + std::to_string(p.boxWidth) + "x" + std::to_string(p.boxHeight) + ", video " +
                    std::to_string(p.videoBitRate / 1000) + " kbit/s";
        else
            text += "source size, quality-based video";
        text += ", audio " + std::to_string(p.audioBitRate / 1000) + " kbit/s\n";
    }
    // The rest is fixed text; it lists every long option from kLongOptions, with its short form
    // where one exists.
    text += "  -o, --output=FILE     write to FILE (one input file only)\n"
            "  -d, --output-dir=DIR  write the outputs under DIR, mirroring the layout of\n"
            "                        each folder given as input; a file given directly\n"
            "                        goes to DIR/NAME.wmv\n"
            "  -n, --no-clobber      skip an input whose output already exists\n"
            "  -j, --jobs=N          convert N files at once (default 1)\n"
            "      --audio=N|LANG    the sound track to take: the Nth (1 for the first), or\n"
            "                        the first in language LANG (a code such as eng or en);\n"
            "                        by default the one a player takes (the default track)\n"
            "      --json            one JSON object per file on stdout (input, output,\n"
            "                        status, message, media_seconds, bytes, wall_seconds,\n"
            "                        audio_track, audio_tracks, audio_language), then one\n"
            "                        {\"summary\": ...}; the human lines go to stderr\n"
            "      --files-from=FILE also convert the inputs named in FILE, one a line\n"
            "                        (\"-\": standard input); a relative name keeps its\n"
            "                        path under -d\n"
            "  -0, --null            the names in the list end with a NUL byte, not a line\n"
            "                        end (find -print0): any file name passes\n"
            "      --dry-run         print the plan (each input, its output, skipped or\n"
            "                        refused and why) and write nothing\n"
            "  -h, --help            show this text\n"
            "  -V, --version         show the version\n"
            "      --                end of options: every later argument is an input\n\n"
            "Every output is planned before anything is written: an output that names\n"
            "an input of the same command, or two inputs sharing one output, refuse the\n"
            "whole command. An output appears only once it is complete; Ctrl-C (or\n"
            "SIGTERM, SIGHUP, SIGQUIT, a closed output pipe) stops every running file and\n"
            "leaves no partial file.\n\n"
            "Exit status: 0 when every input converted or was skipped, 1 when any failed,\n"
            "2 for a usage error or a refused plan, 130 when stopped.\n";
    return text;
}

} // namespace vantrel::convert
