// The profile table: the four encodings the converter offers, one data table
// read by the window, the command-line converter and the writer.
#pragma once

#include <array>

namespace vantrel::media {

// The writer's profile enumeration. Its 27 ordinals keep their places; the
// four rows the program offers are named, the others have no encoding here.
enum TWMPofiles8 : int {
    wmp_V80_255VideoPDA = 0,
    wmp_V80_256Video = 8,
    wmp_V80_384Video = 9,
    wmp_V80_768Video = 10,
    wmp_V80_BESTVBRVideo = 26,
};

struct Profile {
    TWMPofiles8 id;
    const char* caption;       // the choice's caption, "256" ... "Best VBR"
    const char* guid;          // the system profile's identifier, for the record
    int boxWidth, boxHeight;   // frame fitted inside; 0 x 0: the source's size
    int videoBitRate;          // bit/s, constant rate; 0: quality-based
    int videoBufferSeconds;    // rate control buffer of a constant-rate stream
    int videoQuantiser;        // fixed quantiser of a quality-based stream
    int audioBitRate;          // bit/s
};

// In the order of the window's choices: "256", "384", "768", "Best VBR".
const std::array<Profile, 4>& profileTable();
// The row of `id`; nullptr for an ordinal without an encoding here.
const Profile* findProfile(TWMPofiles8 id);
// Index 0..3 into the table; nullptr outside.
const Profile* profileByIndex(int index);

// Output limits shared by every profile.
constexpr int kMaxFrameRate = 30;          // the codec header stores the rate in 5 bits
// Key frames: a constant-rate stream spends its few bits on them every 2 s.
// A quantiser-based stream puts one every 12 pictures: at a fixed quantiser
// each predicted picture carries its predecessor's small errors on, and
// on still content they add up to 0.1-0.8 dB lost over a 2 s group.
constexpr int kKeyFrameSeconds = 2;
constexpr int kQualityGroupPictures = 12;
constexpr int kAudioSampleRate = 44100;
constexpr int kAudioChannels = 2;

} // namespace vantrel::media
