// Whether a file found inside a folder is something to convert.
#pragma once

#include <string>

namespace vantrel::convert {

// True when the regular file at `path` holds a container or stream that the
// libraries recognise by its content, with at least one audio or video
// stream. The name's extension is not looked at, so a clip without one
// counts and a text file named .avi does not. Still pictures (a folder's
// cover.jpg) do not count either: a library's pictures are not its videos,
// though a picture named on the command line still converts.
bool isMediaFile(const std::string& path);

} // namespace vantrel::convert
