// The bug report module: what it owns and who runs what.
//
// - Before main (the loader runs the executable's constructors): the
//   fatal-signal handlers are installed (signal_handler.cpp) and a reserve
//   of address space is taken (memory_reserve.cpp).
// - At a throw (any thread): throw_site.cpp's interposed
//   __cxa_allocate_exception records the raw frames in room in front of
//   the exception object, so they travel with it; memory_reserve.cpp's
//   __cxa_throw gives the reserve back when a std::bad_alloc is thrown. No
//   symbols, no allocation.
// - Where an exception is caught (the catching thread): exception_info.cpp
//   turns it into an ErrorInfo (exception_class.cpp names it from its type
//   information), and thread_stacks.cpp has every other thread walk its
//   own stack in a signal handler (tgkill + preallocated slots + deadline).
// - At a fatal signal (the failing thread, on its alternate stack from
//   alt_stack.cpp): signal_handler.cpp has signal_report_writer.cpp write
//   the handoff file without allocating and starts a fresh process;
//   signal_report_reader.cpp reads the file there.
// - In the background (any thread but the reported one): this file's
//   computeSection dispatches to the section_*.cpp files, which symbolise
//   with symbolizer.cpp (one libdwfl session per call, so sections can run
//   on threads of their own) and read the machine through system_info.cpp.
#include "crash/report/report.h"

#include "crash/report/sections.h"

#include <sstream>

namespace vantrel::crash {

std::vector<std::string> sectionTitles(const ErrorInfo& info)
{
    std::vector<std::string> titles = {"general", "call stack", "modules", "processes", "hardware"};
    if (info.hasContext) {
        titles.push_back("cpu registers");
        titles.push_back("stack dump");
    }
    titles.push_back("disassembling");
    return titles;
}

std::string computeSection(const std::string& title, const ErrorInfo& info, const ReportOptions& options)
{
    if (title == "general")
        return generalSection(info, options);
    if (title == "call stack")
        return callStackSection(info, options);
    if (title == "modules")
        return modulesSection(info, options);
    if (title == "processes")
        return processesSection(info);
    if (title == "hardware")
        return hardwareSection();
    if (title == "cpu registers")
        return registersSection(info);
    if (title == "stack dump")
        return stackDumpSection(info);
    if (title == "disassembling")
        return disassemblySection(info, options);
    return {};
}

std::string formatReport(const std::vector<ReportSection>& sections)
{
    std::string out;
    for (const auto& s : sections) {
        if (!out.empty())
            out += "\n";
        out += s.title + ":\n" + std::string(s.title.size() + 1, '-') + "\n" + s.text;
        if (!s.text.empty() && s.text.back() != '\n')
            out += "\n";
    }
    return out;
}

std::string reportField(const std::string& report, const std::string& name)
{
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name, 0) != 0)
            continue;
        const auto colon = line.find(" : ", name.size());
        if (colon != std::string::npos && line.find_first_not_of(' ', name.size()) == colon + 1)
            return line.substr(colon + 3);
    }
    return {};
}

} // namespace vantrel::crash
