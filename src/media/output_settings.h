// What a run writes: the profile and the output path.
#pragma once

#include "media/profiles.h"

#include <string>

namespace vantrel::media {

struct OutputSettings {
    const Profile* profile = nullptr;
    std::string path;
};

} // namespace vantrel::media
