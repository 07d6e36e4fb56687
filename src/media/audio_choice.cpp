/*
 * Picks a source's sound track either by its place among the audio streams or by language tag, and
 * reports a chosen track's place, count and language. Track numbers count audio streams only, from
 * 1, so they differ from stream indices. Languages compare case-blind, with the listed two- and
 * three-letter codes of one language counting as equal.
 */
#include "media/audio_choice.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace vantrel::media {

namespace {

// Codes that name one language: the two-letter form and the three-letter
// bibliographic and terminology forms, for the languages whose forms differ
// and the most common others.
const std::vector<std::vector<const char*>> kLanguages = {
    {"en", "eng"}, {"fr", "fre", "fra"}, {"de", "ger", "deu"}, {"es", "spa"}, {"it", "ita"},
    {"pt", "por"}, {"nl", "dut", "nld"}, {"ru", "rus"}, {"ja", "jpn"}, {"zh", "chi", "zho"},
    {"ko", "kor"}, {"ar", "ara"}, {"pl", "pol"}, {"sv", "swe"}, {"da", "dan"},
    {"no", "nor"}, {"fi", "fin"}, {"cs", "cze", "ces"}, {"el", "gre", "ell"}, {"tr", "tur"},
    {"hu", "hun"}, {"he", "heb"}, {"hi", "hin"}, {"ro", "rum", "ron"}, {"sk", "slo", "slk"},
    {"fa", "per", "fas"}, {"uk", "ukr"}, {"is", "ice", "isl"}, {"mk", "mac", "mkd"}, {"ms", "may", "msa"},
    {"hy", "arm", "hye"}, {"ka", "geo", "kat"}, {"sq", "alb", "sqi"}, {"eu", "baq", "eus"}, {"cy", "wel", "cym"},
    {"my", "bur", "mya"}, {"bo", "tib", "bod"}, {"mi", "mao", "mri"},
};

// Casting each byte to unsigned char keeps tolower defined for bytes above 127.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string languageOf(const AVStream* s)
{
    const AVDictionaryEntry* e = av_dict_get(s->metadata, "language", nullptr, 0);
    // A stream with no language tag gives an empty string, which sameLanguage never matches.
    return e && e->value ? e->value : "";
}

std::vector<int> soundTracks(const AVFormatContext* format)
{
    // Audio stream indices in stream order: position i holds the track numbered i + 1.
    std::vector<int> tracks;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            tracks.push_back(static_cast<int>(i));
    return tracks;
}

} // namespace

bool sameLanguage(const std::string& a, const std::string& b)
{
    const std::string x = lower(a), y = lower(b);
    // An empty code matches nothing, not even another empty one, so untagged tracks are never
    // picked by language.
    if (x.empty() || y.empty())
        return false;
    if (x == y)
        return true;
    // Otherwise both codes must sit in one row: "fre" and "fra" match through one row, while "fre"
    // and "deu" share none. Codes outside the table match only when spelled the same.
    for (const auto& codes : kLanguages) {
        const auto has = [&](const std::string& c) {
            return std::any_of(codes.begin(), codes.end(), [&](const char* k) { return c == k; });
        };
        if (has(x) && has(y))
            return true;
    }
    return false;
}

int findAudioTrack(const AVFormatContext* format, const AudioChoice& choice, const std::string& path,
                   Failure& failure)
{
    const std::vector<int> tracks = soundTracks(format);
    // Example: with audio at stream indices 1 and 3, number 2 returns 3, and number 3 fails saying
    // the source has 2.
    if (choice.number > 0) {
        if (choice.number <= static_cast<int>(tracks.size()))
            return tracks[static_cast<size_t>(choice.number - 1)];
        failure = {E_VT_NO_STREAM, path + " has no sound track " + std::to_string(choice.number) + " (it has " +
                                       std::to_string(tracks.size()) + ")"};
        return -1;
    }
    // Each track's language, or "none" when untagged, is collected to name in the failure if no
    // track fits.
    std::string languages;
    for (int index : tracks) {
        const std::string language = languageOf(format->streams[index]);
        if (sameLanguage(language, choice.language))
            return index;
        languages += (languages.empty() ? "" : ", ") + (language.empty() ? std::string("none") : language);
    }
    failure = {E_VT_NO_STREAM, path + " has no sound track in \"" + choice.language + "\"" +
                                   (tracks.empty() ? std::string(" (it has no sound)")
                                                   : " (its tracks' languages: " + languages + ")")};
    return -1;
}

AudioTrackInfo describeAudioTrack(const AVFormatContext* format, int index)
{
    AudioTrackInfo info;
    const std::vector<int> tracks = soundTracks(format);
    info.count = static_cast<int>(tracks.size());
    const auto at = std::find(tracks.begin(), tracks.end(), index);
    // An index that is not an audio stream leaves number 0 and language empty, though count is
    // still filled.
    if (at != tracks.end()) {
        info.number = static_cast<int>(at - tracks.begin()) + 1;
        info.language = languageOf(format->streams[index]);
    }
    return info;
}

} // namespace vantrel::media
