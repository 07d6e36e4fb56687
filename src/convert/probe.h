// Whether a file found inside a folder is something to convert.
#pragma once

#include <string>

namespace vantrel::convert {

struct ProbeResult {
    enum Kind {
        Media,        // a container or stream with audio or video: to convert
        NotMedia,     // content that is not media: skipped with a note
        Unreadable,   // the file could not be read: its content is unknown
    };
    Kind kind = NotMedia;
    std::string reason;   // Unreadable: why, in the user's terms
    int error = 0;        // Unreadable: the errno
};

// Looks at the regular file at `path` by its content: Media when the
// libraries recognise a container or stream holding at least one audio or
// video stream, whatever its codec (a stream no decoder here can read is
// still media, and converting it says so). The name's extension is not
// looked at, so a clip without one counts and a text file named .avi does
// not. Still pictures (a folder's cover.jpg) are not media either: a
// library's pictures are not its videos, though a picture named on the
// command line still converts. A file that cannot be opened or read
// (permissions, an I/O error, no descriptor left) is Unreadable, never
// taken for something that is not media.
ProbeResult probeFile(const std::string& path);

} // namespace vantrel::convert
