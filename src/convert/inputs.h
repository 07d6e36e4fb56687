// The inputs of one command: the files named on the command line, and every
// media file inside the folders named there, found before anything is written.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vantrel::convert {

struct Input {
    std::string path;       // as the user would write it: the argument, or folder + "/" + relative
    std::string root;       // the folder argument it was found in; empty for a file given directly
    std::string relative;   // its place under -d: its path below `root`, a listed name's own
                            // path, empty for a file given directly (its name alone)
};

// Expands `arguments` in order. Folders are searched recursively in name
// order, following links but never into a folder already searched (link
// loops, the same folder named twice); special files and files that are not
// media are left out with a line in `notes`. An argument that is not a
// folder is taken as it stands: converting it reports what is wrong with it.
// The search of a large tree ends early once `stopped` says so.
std::vector<Input> collectInputs(const std::vector<std::string>& arguments, std::vector<std::string>& notes,
                                 const std::function<bool()>& stopped);

} // namespace vantrel::convert
