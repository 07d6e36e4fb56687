// "general": when, what program, which machine, and the error itself. The
// "exception message" line is read back by the mail texts (%exceptMsg%).
#include "crash/report/sections.h"

#include "crash/report/system_info.h"
#include "crash/report/thread_context.h"
#include "crash/report/text_format.h"

#include <sys/utsname.h>
#include <unistd.h>

namespace vantrel::crash {
namespace {

// localtime_r fills a local struct rather than a shared static one, so this can run on the
// background threads the sections use; the numeric zone offset ends the text.
std::string localTime(std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d, %H:%M:%S %z", &tm);
    return buf;
}

// Folding line breaks and tabs keeps each field on one "name : value" line, which reportField
// reads back line by line.
std::string oneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    return trim(text);
}

// "EDirectShowException (derived from Exception)"
std::string classText(const std::vector<std::string>& chain)
{
    // An empty chain gives "unknown exception"; otherwise the first name leads and the rest are
    // listed after it, e.g. {"A", "B", "C"} gives "A (derived from B, C)".
    std::string text = chain.empty() ? "unknown exception" : chain.front();
    if (chain.size() > 1) {
        text += " (derived from ";
        for (std::size_t i = 1; i < chain.size(); ++i)
            text += (i > 1 ? ", " : "") + chain[i];
        text += ")";
    }
    return text;
}

} // namespace

std::string generalSection(const ErrorInfo& info, const ReportOptions& options)
{
    const std::string exe = executablePath();
    utsname u{};
    uname(&u);
    std::vector<std::pair<std::string, std::string>> f;
    // First, so that the user can judge the report before sending it.
    std::string contents = "the program's command line, this machine's name, hardware and system, "
                           "your own processes (other users' only counted), the loaded modules, the call stacks";
    // Registers and stack bytes are mentioned only with a processor context, the case in which
    // sectionTitles adds their sections.
    if (info.hasContext)
        contents += ", the processor registers and bytes of stack memory";
    f.emplace_back("this report holds", contents);
    // An error time of zero falls back to the current time.
    f.emplace_back("date/time", localTime(info.time ? info.time : std::time(nullptr)));
    f.emplace_back("program", options.programName.empty() ? baseName(exe) : options.programName);
    if (!options.version.empty())
        f.emplace_back("version", options.version);
    f.emplace_back("executable", exe);
    f.emplace_back("process id", std::to_string(info.pid));
    f.emplace_back("machine", machineName() + " (" + u.machine + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN))
                                  + " processors)");
    f.emplace_back("operating system", operatingSystem());
    // The line is left out when the up time comes back as zero.
    if (const long long up = systemUptimeSeconds())
        f.emplace_back("system up time", formatDuration(up));
    // Only with a known start no later than the error time, so the duration is never negative.
    if (info.processStart && info.time >= info.processStart)
        f.emplace_back("program up time", formatDuration(info.time - info.processStart));

    f.emplace_back("exception class", classText(info.classChain));
    f.emplace_back("exception message", oneLine(info.message));
    // One symbolizer serves the exception address and every nested cause, and none is built when
    // nothing needs resolving.
    if (info.address || !info.causes.empty()) {
        Symbolizer symbols(info);
        // Without a processor context the address is passed as a return address, as for an
        // exception's throw.
        if (info.address)
            f.emplace_back("exception address", describeAddress(symbols, info.address, !info.hasContext, options));
        // Each nested level: "class: message", then where it was thrown.
        for (const auto& cause : info.causes) {
            std::string text = classText(cause.classChain);
            if (!cause.message.empty())
                text += ": " + oneLine(cause.message);
            // A nested cause's address is always passed as a return address.
            if (cause.address)
                text += ", thrown at " + describeAddress(symbols, cause.address, true, options);
            f.emplace_back("nested exception", text);
        }
    }
    std::string thread = std::to_string(info.threadId);
    if (!info.threadName.empty())
        thread += " \"" + info.threadName + "\"";
    if (info.mainThread)
        thread += " (main thread)";
    f.emplace_back("thread", thread);
    if (const std::string context = contextOfThread(info, info.threadId); !context.empty())
        f.emplace_back("thread context", context);
    // Extra header fields come last, after the thread lines, in the order given.
    for (const auto& field : options.extraHeader)
        f.push_back(field);
    return formatFields(f);
}

} // namespace vantrel::crash
