// An exception's ErrorInfo handed to the fresh process that shows its box,
// when the failing process's GUI thread cannot (it waits for the very
// thread that failed). JSON, one file in the private folder; the stacks
// stay raw addresses, named in the fresh process with the failing
// process's module layout, which travels along.
#pragma once

#include "crash/report/error_info.h"

#include <QString>

namespace vantrel::crash {

// Writes `info`, with this process's module layout, to `path`.
bool writeExceptionHandoff(const QString& path, const ErrorInfo& info);
// Reads a file written by writeExceptionHandoff(). False when it is not one.
bool readExceptionHandoff(const QString& path, ErrorInfo& info);

} // namespace vantrel::crash
