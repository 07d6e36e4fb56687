// The default output path: the input path with its extension replaced by
// ".wmv". The extension is what follows the last '.' after the last '/',
// '\' or ':'; without one, ".wmv" is appended. The kept part is copied byte
// for byte; the new extension is always lower case.
#pragma once

#include <string>

namespace vantrel::media {

std::string defaultOutputPath(const std::string& input);

} // namespace vantrel::media
