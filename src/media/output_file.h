// The output file's life: written under a temporary name beside its target,
// renamed into place only once complete, removed on every other end. A file
// that already stood at the target stays as it was until the rename.
#pragma once

#include "media/errors.h"

#include <string>

namespace vantrel::media {

// Checks an output path before anything is opened for writing: not empty,
// not the input file itself (also through links), its folder exists and is
// writable. On failure returns the code and sets `text` to a clear message.
HRESULT checkOutputPath(const std::string& input, const std::string& output, std::string& text);

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();   // removes an uncommitted temporary file
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file beside `target`.
    HRESULT create(const std::string& target, std::string& text);
    const std::string& temporaryPath() const { return temporary_; }
    // Flushes the finished temporary file to disk and renames it into place.
    HRESULT commit(std::string& text);
    // Removes the temporary file.
    void discard();

private:
    std::string target_;
    std::string temporary_;
};

} // namespace vantrel::media
