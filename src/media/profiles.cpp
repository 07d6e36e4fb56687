#include "media/profiles.h"

#include <cstddef>

namespace vantrel::media {

const std::array<Profile, 4>& profileTable()
{
    // Constant-rate rows leave their audio's share of the nominal total to
    // the audio stream: 200 + 32 ~ 256 with the container's overhead, etc.
    static const std::array<Profile, 4> table = {{
        {wmp_V80_256Video, "256", "{BBC75500-33D2-4466-B86B-122B201CC9AE}", 320, 240, 200000, 5, 0, 32000},
        {wmp_V80_384Video, "384", "{29B00C2B-09A9-48BD-AD09-CDAE117D1DA7}", 320, 240, 310000, 5, 0, 48000},
        {wmp_V80_768Video, "768", "{74D01102-E71A-4820-8F0D-13D2EC1E4872}", 640, 480, 660000, 5, 0, 64000},
        {wmp_V80_BESTVBRVideo, "Best VBR", "{048439BA-309C-440E-9CB4-3DCCA3756423}", 0, 0, 0, 0, 2, 128000},
    }};
    return table;
}

const Profile* findProfile(TWMPofiles8 id)
{
    for (const auto& p : profileTable())
        if (p.id == id)
            return &p;
    return nullptr;
}

const Profile* profileByIndex(int index)
{
    if (index < 0 || index >= static_cast<int>(profileTable().size()))
        return nullptr;
    return &profileTable()[static_cast<size_t>(index)];
}

} // namespace vantrel::media
