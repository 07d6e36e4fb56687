// The errors being handled right now, so that a report of a second error
// names the first one as well: in this process (a nested box), and in the
// fresh process that shows a fatal signal's box (the list is kept as a file
// "errors" in the private folder, beside the signal handler's handoff).
// Any thread.
#pragma once

#include <QString>

#include <string>
#include <vector>

namespace vantrel::crash {

// "CLASS: MESSAGE", one line, as the reports name an earlier error.
std::string errorSummary(const std::vector<std::string>& classChain, const std::string& message);

// An error's handling begins / ends: the list and its file follow.
void noteErrorBegins(const std::string& summary);
void noteErrorEnds(const std::string& summary);
// The errors being handled in this process, oldest first.
std::vector<std::string> openErrors();
// The list that the process owning the private folder `folder` kept.
std::vector<std::string> readOpenErrors(const QString& folder);

} // namespace vantrel::crash
