#pragma once

#include <QString>

namespace vantrel::crash {

// The contact form's rule for a mail address: not empty; only the letters
// A-Z and a-z, the digits, "+", "-", "_", "." and exactly one "@"; the "@"
// not first; a "." somewhere after the "@" but not directly after it; no "."
// at the beginning or the end.
bool isValidMailAddress(const QString& address);

} // namespace vantrel::crash
