// Inputs named in a list (--files-from), the way find -print0, tar and rsync
// pass file names: one a line, or each ended by a NUL byte so that any name a
// file system allows (line ends included) passes unchanged.
#pragma once

#include "convert/inputs.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace vantrel::convert {

// The names in `list`, each ended by `separator` (the last one may lack it).
// Empty names are left out. Returns false with `error` set when the list
// cannot be read.
bool readNameList(std::FILE* list, char separator, std::vector<std::string>& names, std::string& error);

// The place of a listed name below an output folder: a relative name keeps
// its path ("./a/b.avi" -> "a/b.avi"); an absolute one keeps it below the
// root ("/srv/v/a.avi" -> "srv/v/a.avi"); a name that climbs out with ".."
// keeps only its last part.
std::string listedPlace(const std::string& name);

// The inputs of the listed names: a file stands for itself and keeps its path
// under -d; a folder is searched as one on the command line is, its files
// placed below the folder's own listed path.
std::vector<Input> listedInputs(const std::vector<std::string>& names, std::vector<std::string>& notes,
                                const std::function<bool()>& stopped);

} // namespace vantrel::convert
