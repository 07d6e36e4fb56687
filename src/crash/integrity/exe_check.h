// The start-up check of the executable file against the checksum that the
// post-link step stored in it (checksum.h).
#pragma once

#include <string>

namespace vantrel::crash {

enum class ExeCheck { Intact, Corrupt, NotStamped };

// Recomputes the checksum of `path` (normally /proc/self/exe, whose stamp
// record is this program's own) and compares it with the stored one. An
// executable built without the post-link step is NotStamped; one whose
// record cannot be found or read back is Corrupt.
ExeCheck checkExecutable(const std::string& path);

} // namespace vantrel::crash
