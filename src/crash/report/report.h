// The bug report's sections, each computed on its own from an ErrorInfo.
//
// Every function here is synchronous, may take long (symbols, /proc walks)
// and is safe to call from any thread but the one being reported; the error
// handling runs them on background threads and shows each section as it
// completes. None of them touches widgets.
#pragma once

#include "crash/report/error_info.h"

#include <string>
#include <vector>

namespace vantrel::crash {

struct ReportOptions {
    bool showRelAddrs = true;     // ShowRelAddrs
    bool showRelLines = true;     // ShowRelLines
    int limitDisAsm = 15;         // LimitDisAsm: instructions listed around the address
    std::string programName;      // e.g. "vantrel"
    std::string version;          // e.g. "1.0.0.2"
    // Header fields added by an assistant ("contact name", "contact email").
    std::vector<std::pair<std::string, std::string>> extraHeader;
};

struct ReportSection {
    std::string title;   // "general", "call stack", "modules", "processes", "hardware",
                         // "cpu registers", "stack dump", "disassembling"
    std::string text;
};

// The titles of the sections this error has, in report order
// ("cpu registers" and "stack dump" only with a processor context).
std::vector<std::string> sectionTitles(const ErrorInfo& info);

// Computes one section by title; "" for an unknown title.
std::string computeSection(const std::string& title, const ErrorInfo& info, const ReportOptions& options);

// The whole report as text, sections in the order given, each under a
// heading line; as written to "bugreport.txt" and mailed.
std::string formatReport(const std::vector<ReportSection>& sections);

// The value of a "name : value" line of a report's "general" section (e.g.
// "exception message"), "" when the report has none.
std::string reportField(const std::string& report, const std::string& name);

// The executable the report names ("executable" in the general section):
// this process's own unless set (the report program names the failing
// program). Before any report is computed.
void setReportedExecutable(const std::string& path);

} // namespace vantrel::crash
