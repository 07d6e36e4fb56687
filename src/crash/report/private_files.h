// Where a program finds its private files (the report program, the
// converter's body): beside its executable (a build folder, a copy of the
// programs), then in the install's private folder reached from the
// executable's folder (an installed package, wherever its root is), then in
// that folder where the build meant to install it. Plain system calls and
// no allocation: the fatal road looks before the C++ run-time is set up.
#pragma once

#include <cstddef>

namespace vantrel::crash {

// Sets `path` (of `size` bytes) to the first of those places that holds
// `name` and returns true. `exe` is the executable's path, `relative` the
// private folder relative to the executable's folder ("../libexec/vantrel"),
// `absolute` the installed folder (either may be null).
bool findPrivateFile(const char* exe, const char* name, const char* relative, const char* absolute, char* path,
                     std::size_t size);

} // namespace vantrel::crash
