// Writing the bug report file. Any thread.
#pragma once

#include <QString>

namespace vantrel::crash {

// Writes `report` followed by two CR LF line breaks to `path`, creating
// missing folders; overwrites the file, or adds to its end with `append`.
// False when the file cannot be written (nothing is reported).
bool writeBugReportFile(const QString& path, const QString& report, bool append);

} // namespace vantrel::crash
