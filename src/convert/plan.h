// The plan of one command: every input's output, decided before anything is
// written, and the refusals that keep a batch from destroying its own files.
#pragma once

#include "convert/inputs.h"

#include <optional>
#include <string>
#include <vector>

namespace vantrel::convert {

struct Job {
    std::string input;
    std::string output;
    bool skip = false;   // -n and the output exists
    std::string refusal; // why this job keeps the plan from running; empty: none
    // Set: the input fails with this text and nothing is tried (a folder
    // that could not be searched).
    std::string failure;
    // Found in a folder but not readable then: looked at again before it
    // is converted (see Input::unreadable); this is why it could not be read.
    std::string unreadable;
};

struct PlanRequest {
    std::optional<std::string> output;   // -o
    std::string outputDir;               // -d
    bool noClobber = false;              // -n
};

struct Plan {
    std::vector<Job> jobs;
    std::vector<std::string> notes;     // files found in folders and left out, for stderr
    std::vector<std::string> refusals;  // non-empty: nothing may be written
};

// Where `input` goes: -o, else under -d (mirroring the folder it was found
// in), else beside it with ".wmv".
std::string outputFor(const Input& input, const PlanRequest& request);

// Plans `inputs`. An output that is an input of the same command (the same
// path, or the same file through a link) or the output of two inputs is a
// refusal naming both files. A file found inside a folder that is itself an
// output of this command (the .wmv of an earlier run beside its source) is
// not an input: it is left out with a note, so that a rerun finds only sources.
// A folder that could not be searched becomes a job that fails, after the others.
Plan makePlan(const std::vector<Input>& inputs, const PlanRequest& request);

} // namespace vantrel::convert
