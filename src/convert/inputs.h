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
    // Why a file found in a folder could not be read when it was looked at
    // ("Cannot read PATH: REASON"): it is not left out as if it were not
    // media, but looked at again when its turn comes, and fails if it still
    // cannot be read. Empty: nothing wrong.
    std::string unreadable;
    // The path is a folder that could not be searched (the reason is in
    // `unreadable`): it fails, there is nothing to convert in it.
    bool unsearchable = false;
};

// Expands `arguments` in order. Folders are searched recursively in name
// order, following links but never into a folder already searched (link
// loops, the same folder named twice); special files and files whose content
// is not media are left out with a line in `notes`. Files and folders that
// cannot be read are kept, marked (see Input). An argument that is not a
// folder is taken as it stands: converting it reports what is wrong with it.
// The search of a large tree ends early once `stopped` says so; `progress`
// (optional) hears how many entries were looked at and how many inputs
// found so far, after each entry.
std::vector<Input> collectInputs(const std::vector<std::string>& arguments, std::vector<std::string>& notes,
                                 const std::function<bool()>& stopped,
                                 const std::function<void(size_t looked, size_t found)>& progress = {});

} // namespace vantrel::convert
