// The output file's life: written into a temporary file beside its target
// and put in place only once complete; an earlier file at the target stays
// as it was until then, and every other end leaves nothing behind.
//
// Where the file system allows, the temporary file has no name at all
// (O_TMPFILE): a run ended by any signal, even SIGKILL, leaves nothing in the
// output's folder. Elsewhere it is a hidden file named after its owner
// process (".vantrel-PID-START-XXXXXX.part"), which a later run in the same
// folder removes once that process is gone.
#pragma once

#include "media/errors.h"

#include <string>
#include <sys/types.h>
#include <ctime>

namespace vantrel::media {

// Checks an output path before anything is opened for writing: not empty;
// a regular file or nothing yet (never a folder, device node, FIFO or
// socket); writable if it exists; not the input file itself (also through
// links); its folder exists and is writable. `input` may be empty.
Failure checkOutputPath(const std::string& input, const std::string& output);

// The ordinary permissions of a new file, read once without changing the
// process's file mode mask (another thread may be creating files).
unsigned newFileMode();

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();   // removes an uncommitted temporary file
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file beside `target` (a link is followed to the
    // file it names). Removes leftovers of ended runs in that folder first.
    Failure create(const std::string& target);
    // The temporary file, open for writing and seeking.
    int descriptor() const { return fd_; }
    // Flushes the written file to disk. Any failure here fails the run while
    // the earlier file still stands.
    Failure complete();
    // Puts the completed file in place of the target. The point of no
    // return: afterwards the new file is the output. When another program
    // has written the target since create() (two runs writing one output),
    // its file is kept and this one is discarded with a failure that says
    // so: of two runs, the second to finish never reports success over the
    // first's file.
    Failure commit();
    // Removes the temporary file.
    void discard();

private:
    Failure linkInPlace();
    Failure linkHidden(std::string& hidden);

    // What stood at the target when the run began.
    struct Stamp {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        timespec modified{};
        bool operator==(const Stamp& o) const;
    };
    static Stamp stampOf(const std::string& path);
    Stamp started_;

    std::string target_;
    std::string folder_;
    std::string named_;   // the named temporary file, when O_TMPFILE was not available
    int fd_ = -1;
};

} // namespace vantrel::media
