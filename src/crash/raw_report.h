// The report as it can be made without naming anything: the error, the raw
// addresses of the stacks and the module list. The fresh process saves it
// before it names the addresses, so that a failure there (a damaged symbol
// file, a crash in the report code) still leaves a report behind.
#pragma once

#include "crash/report/error_info.h"

#include <string>
#include <vector>

namespace vantrel::crash {

// `earlierErrors`: the errors being handled when this one came
// (open_errors.h), each named in the "general" section.
std::string rawReport(const ErrorInfo& info, const std::vector<std::string>& earlierErrors,
                      const std::string& programName);

} // namespace vantrel::crash
