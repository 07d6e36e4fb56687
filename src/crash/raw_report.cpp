/*
 * Builds the report text that needs no symbol names from an ErrorInfo and hands it to
 * formatReport. It has three sections: "general" holds fixed fields plus one "earlier error" field
 * per entry of earlierErrors. "call stack" lists the failing thread's addresses, then each other
 * thread's under its id and name. "modules" lists each mapping's range, offset and path.
 */
#include "crash/raw_report.h"

#include "crash/open_errors.h"
#include "crash/report/report.h"
#include "crash/report/text_format.h"

namespace vantrel::crash {

namespace {

std::string addresses(const std::vector<std::uintptr_t>& stack)
{
    std::string out;
    for (std::uintptr_t pc : stack)
        out += hexAddress(pc) + "\n";
    // A thread with an empty stack still gets a line under its heading.
    return out.empty() ? std::string("(no stack)\n") : out;
}

} // namespace

std::string rawReport(const ErrorInfo& info, const std::vector<std::string>& earlierErrors,
                      const std::string& programName)
{
    std::vector<std::pair<std::string, std::string>> fields {
        {"program", programName},
        {"process id", std::to_string(info.pid)},
        {"error", errorSummary(info.classChain, info.message)},
        {"address", hexAddress(info.address)},
        {"thread", std::to_string(info.threadId) + " \"" + info.threadName + "\""},
        {"note", "the addresses could not be named yet"},
    };
    for (const std::string& e : earlierErrors)
        fields.emplace_back("earlier error", e);

    std::string stacks = addresses(info.stack);
    for (const ErrorInfo::Thread& t : info.otherThreads)
        stacks += "\nthread " + std::to_string(t.id) + " \"" + t.name + "\":\n" + addresses(t.stack);
    std::string modules;
    for (const ErrorInfo::Module& m : info.modules)
        modules += hexAddress(m.start) + "-" + hexAddress(m.end) + " " + hexNumber(m.offset) + " " + m.path + "\n";
    return formatReport({{"general", formatFields(fields)}, {"call stack", stacks}, {"modules", modules}});
}

} // namespace vantrel::crash
