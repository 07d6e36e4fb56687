// Which of a source's sound tracks a run takes: the one a player would
// (the default), the Nth, or the first in a language.
#pragma once

#include "media/errors.h"

#include <string>

struct AVFormatContext;

namespace vantrel::media {

struct AudioChoice {
    int number = 0;         // the Nth sound track, counting from 1; 0: not by number
    std::string language;   // a language code ("eng", "fre" or "fra", "en"); empty: not by language
    bool automatic() const { return number == 0 && language.empty(); }
};

// The sound track a run took, as the user counts tracks.
struct AudioTrackInfo {
    int number = 0;         // its place among the sound tracks, from 1; 0: no sound taken
    int count = 0;          // the sound tracks of the source
    std::string language;   // its language tag; empty when it has none
};

// True when the two codes name one language (ISO 639-1, -2/B and -2/T
// forms, any case).
bool sameLanguage(const std::string& a, const std::string& b);

// The stream index of the track `choice` names (not automatic), or -1 with
// `failure` saying why no track fits.
int findAudioTrack(const AVFormatContext* format, const AudioChoice& choice, const std::string& path,
                   Failure& failure);

AudioTrackInfo describeAudioTrack(const AVFormatContext* format, int index);

} // namespace vantrel::media
