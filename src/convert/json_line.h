// One file's result as a line of JSON, for scripts reading --json.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel::convert {

// A JSON string literal holding `bytes`. Valid UTF-8 is kept (control
// characters, quotes and backslashes escaped). File names are bytes, not
// text: a byte that is not part of valid UTF-8 becomes the lone surrogate
// \udc80..\udcff, the convention of Python's os.fsdecode, so the exact name
// can be recovered (os.fsencode) and the line still parses.
std::string jsonString(const std::string& bytes);

struct FileRecord {
    std::string input;
    std::string output;
    std::string status;    // "converted", "skipped", "failed" or "stopped"
    std::string message;
    double mediaSeconds = 0;
    std::int64_t bytes = 0;
    double wallSeconds = 0;
    int audioTrack = 0;           // the sound track taken, from 1; 0: none
    int audioTracks = 0;          // the sound tracks of the input
    std::string audioLanguage;    // the taken track's language tag
};

// {"input":...,"output":...,"status":...,"message":...,"media_seconds":...,
//  "bytes":...,"wall_seconds":...,"audio_track":...,"audio_tracks":...,
//  "audio_language":...} without a line end.
std::string jsonLine(const FileRecord& record);

} // namespace vantrel::convert
