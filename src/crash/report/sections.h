// The report's sections, one function each (see report.h for the rules they
// share: synchronous, any thread but the reported one, no widgets).
#pragma once

#include "crash/report/error_info.h"
#include "crash/report/report.h"
#include "crash/report/symbolizer.h"

#include <string>

namespace vantrel::crash {

std::string generalSection(const ErrorInfo& info, const ReportOptions& options);
std::string callStackSection(const ErrorInfo& info, const ReportOptions& options);
std::string modulesSection(const ErrorInfo& info, const ReportOptions& options);
// `reported`: the process the report is about, the only one whose command
// line is shown.
std::string processesSection(const ErrorInfo& info);
std::string hardwareSection();
std::string registersSection(const ErrorInfo& info);
std::string stackDumpSection(const ErrorInfo& info);
std::string disassemblySection(const ErrorInfo& info, const ReportOptions& options);

// One line naming an address: "0x... +0x1a module file line +3 function",
// the relative parts as the options ask.
std::string describeAddress(const Symbolizer& symbols, std::uintptr_t address, bool returnAddress,
                            const ReportOptions& options);

} // namespace vantrel::crash
