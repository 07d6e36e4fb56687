#include "media/output_path.h"

namespace vantrel::media {

std::string defaultOutputPath(const std::string& input)
{
    // Byte-wise is safe in UTF-8: no byte of a multi-byte character is ASCII.
    const auto found = input.find_last_of(".\\:/");
    if (found != std::string::npos && input[found] == '.')
        return input.substr(0, found) + ".wmv";
    return input + ".wmv";
}

} // namespace vantrel::media
