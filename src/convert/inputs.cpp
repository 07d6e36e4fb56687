#include "convert/inputs.h"

#include "convert/probe.h"

#include <algorithm>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace vantrel::convert {

namespace {

using FileId = std::pair<dev_t, ino_t>;

struct Search {
    std::vector<Input>& found;
    std::vector<std::string>& notes;
    std::set<FileId> folders;   // every folder entered so far
    const std::function<bool()>& stopped;
};

std::vector<std::string> sortedNames(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void searchFolder(Search& s, const std::string& root, const std::string& folder, const std::string& relative)
{
    for (const auto& name : sortedNames(folder)) {
        if (s.stopped())
            return;
        const std::string path = folder + "/" + name;
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            s.notes.push_back(path + ": cannot be read (a broken link?), skipped");
        } else if (S_ISDIR(st.st_mode)) {
            if (s.folders.insert({st.st_dev, st.st_ino}).second)
                searchFolder(s, root, path, rel);
            else
                s.notes.push_back(path + ": a folder already searched (a link), skipped");
        } else if (!S_ISREG(st.st_mode)) {
            // Opening a FIFO would wait for a writer, a device could be endless.
            s.notes.push_back(path + ": not a regular file, skipped");
        } else if (isMediaFile(path)) {
            s.found.push_back({path, root, rel});
        } else {
            s.notes.push_back(path + ": not a video or sound file, skipped");
        }
    }
}

} // namespace

std::vector<Input> collectInputs(const std::vector<std::string>& arguments, std::vector<std::string>& notes,
                                 const std::function<bool()>& stopped)
{
    std::vector<Input> found;
    Search s{found, notes, {}, stopped};
    for (const auto& argument : arguments) {
        struct stat st {};
        if (stat(argument.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            found.push_back({argument, "", ""});
            continue;
        }
        std::string root = argument;
        while (root.size() > 1 && root.back() == '/')
            root.pop_back();
        if (s.folders.insert({st.st_dev, st.st_ino}).second)
            searchFolder(s, root, root, "");
        else
            notes.push_back(argument + ": a folder already searched, skipped");
    }
    return found;
}

} // namespace vantrel::convert
