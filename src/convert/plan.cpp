/*
 * Decides every job before anything is written. Each input gets its output from outputFor.
 * planFiles compares files by Identity through IdentityIndex maps: it drops found files that are
 * some input's output, refuses outputs that hit a kept input or an earlier job's output, and with
 * -n marks existing outputs to skip. makePlan sets aside folders that could not be searched and
 * appends them last as failing jobs.
 */
#include "convert/plan.h"

#include "media/output_path.h"

#include <filesystem>
#include <iterator>
#include <map>
#include <sys/stat.h>

namespace vantrel::convert {

namespace {

// What makes two names the same file: the resolved path always, and the
// device and inode when the file exists (hard links, links to files).
struct Identity {
    std::string path;
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

// An unresolvable path is used as given, and lexically_normal stands in when weakly_canonical
// fails. stat follows a final link, so a link and its target share device and inode.
Identity identify(const std::string& name)
{
    namespace fs = std::filesystem;
    Identity id;
    std::error_code ec;
    fs::path p = fs::absolute(name, ec);
    if (ec)
        p = name;
    const fs::path resolved = fs::weakly_canonical(p, ec);
    id.path = (ec ? p.lexically_normal() : resolved).string();
    struct stat st {};
    if (stat(name.c_str(), &st) == 0) {
        id.exists = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
    }
    return id;
}

// Finds earlier entries with the same identity.
class IdentityIndex {
public:
    // The index of an entry with the same identity, or -1.
    long find(const Identity& id) const
    {
        // Device and inode only count for files that exist, so two missing outputs match only by
        // path.
        if (auto it = byPath_.find(id.path); it != byPath_.end())
            return it->second;
        if (id.exists)
            if (auto it = byFile_.find({id.dev, id.ino}); it != byFile_.end())
                return it->second;
        return -1;
    }
    void add(const Identity& id, long index)
    {
        // emplace keeps the first index for a repeated key, so find returns the earliest entry.
        byPath_.emplace(id.path, index);
        if (id.exists)
            byFile_.emplace(std::pair{id.dev, id.ino}, index);
    }

private:
    std::map<std::string, long> byPath_;
    std::map<std::pair<dev_t, ino_t>, long> byFile_;
};

std::string baseName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string outputFor(const Input& input, const PlanRequest& request)
{
    if (request.output)
        return *request.output;
    if (request.outputDir.empty())
        return media::defaultOutputPath(input.path);
    std::string dir = request.outputDir;
    // A bare "/" is kept, then emptied so the join cannot start with "//": -d out// and input
    // a/b.mkv with no relative part give out/b.mkv before defaultOutputPath.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    const std::string below = input.relative.empty() ? baseName(input.path) : input.relative;
    return media::defaultOutputPath((dir == "/" ? "" : dir) + "/" + below);
}

namespace {

// The plan of inputs that are files; `failing` joins the jobs after them.
Plan planFiles(const std::vector<Input>& inputs, const PlanRequest& request, std::vector<Job> failing)
{
    Plan plan;
    std::vector<std::string> outputs;
    std::vector<Identity> outputIds;
    IdentityIndex outputIndex;
    for (const auto& in : inputs) {
        // Outputs are indexed by input position, so owner below indexes inputs.
        outputs.push_back(outputFor(in, request));
        outputIds.push_back(identify(outputs.back()));
        outputIndex.add(outputIds.back(), static_cast<long>(outputIds.size() - 1));
    }

    std::vector<Identity> inputIds;
    IdentityIndex inputIndex;
    for (size_t i = 0; i < inputs.size(); ++i) {
        Identity id = identify(inputs[i].path);
        // Only files found inside a folder (non-empty root) are left out this way; inputs named
        // directly meet the refusals instead.
        if (!inputs[i].root.empty()) {
            if (const long owner = outputIndex.find(id); owner >= 0) {
                plan.notes.push_back(inputs[i].path +
                                     (static_cast<size_t>(owner) == i
                                          ? std::string(": would be its own output, skipped")
                                          : ": is the output of " + inputs[owner].path + ", skipped"));
                continue;
            }
        }
        inputIndex.add(id, static_cast<long>(plan.jobs.size()));
        inputIds.push_back(id);
        plan.jobs.push_back({inputs[i].path, outputs[i], false, {}, {}, inputs[i].unreadable});
        // Compacts outputIds alongside jobs; the job index never exceeds i, so no entry is
        // overwritten before it is read.
        outputIds[plan.jobs.size() - 1] = outputIds[i];
    }
    outputIds.resize(plan.jobs.size());

    // The refusal is the plan's, and the job's it concerns (for --dry-run).
    const auto refuse = [&](size_t i, const std::string& text) {
        plan.refusals.push_back(text);
        // A job keeps its first refusal; the plan lists every one.
        if (plan.jobs[i].refusal.empty())
            plan.jobs[i].refusal = text;
    };
    IdentityIndex planned;
    for (size_t i = 0; i < plan.jobs.size(); ++i) {
        const Job& job = plan.jobs[i];
        if (const long k = inputIndex.find(outputIds[i]); k >= 0) {
            refuse(i, static_cast<size_t>(k) == i
                                        ? job.input + ": the output " + job.output + " is the input itself"
                                        : job.input + ": its output " + job.output + " would overwrite the input " +
                                              plan.jobs[k].input);
        }
        // Of two jobs sharing an output, the later one is refused.
        if (const long k = planned.find(outputIds[i]); k >= 0) {
            refuse(i, plan.jobs[k].input + " and " + job.input + " would both be written to " +
                                    job.output);
        }
        planned.add(outputIds[i], static_cast<long>(i));
    }

    if (request.noClobber) {
        for (auto& job : plan.jobs) {
            struct stat st {};
            // lstat counts a link as existing even when its target is missing.
            job.skip = lstat(job.output.c_str(), &st) == 0;
        }
    }
    // Failing jobs take no part in the checks or in -n.
    plan.jobs.insert(plan.jobs.end(), std::make_move_iterator(failing.begin()), std::make_move_iterator(failing.end()));
    return plan;
}

} // namespace

Plan makePlan(const std::vector<Input>& inputs, const PlanRequest& request)
{
    std::vector<Input> searched;
    std::vector<Job> unsearchable;
    for (const auto& in : inputs) {
        // The reason it could not be searched becomes the job's failure, with an empty output.
        if (in.unsearchable)
            unsearchable.push_back({in.path, "", false, {}, in.unreadable, {}});
        else
            searched.push_back(in);
    }
    return planFiles(searched, request, std::move(unsearchable));
}

} // namespace vantrel::convert
