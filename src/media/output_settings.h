// What a run writes: the profile and the output path, and which sound
// track of the input it takes.
#pragma once

#include "media/audio_choice.h"
#include "media/profiles.h"

#include <string>

namespace vantrel::media {

struct OutputSettings {
    const Profile* profile = nullptr;
    std::string path;
    AudioChoice audio;   // automatic: the track a player would take
};

} // namespace vantrel::media
