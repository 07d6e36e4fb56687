/*
 * Turns command-line arguments into inputs: a folder is walked depth-first in sorted name order by
 * searchFolder, and any other argument is kept as given. Search holds references to the caller's
 * results, notes and callbacks, plus the device and inode of every folder entered. That set is one
 * for the whole call, so a folder reached twice is searched once. Unreadable entries become marked
 * inputs; dangling links, special files and non-media files become notes.
 */
#include "convert/inputs.h"

#include "convert/probe.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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
    const std::function<void(size_t, size_t)>& progress;
    size_t looked = 0;
};

// The names in `folder`, sorted; false with `err` set when it cannot be
// read to its end.
bool sortedNames(const std::string& folder, std::vector<std::string>& names, int& err)
{
    DIR* d = opendir(folder.c_str());
    if (!d) {
        err = errno;
        return false;
    }
    for (;;) {
        // readdir returns null both at the end and on error. Only errno, cleared first, tells the
        // two apart, and a clean end leaves err at zero.
        errno = 0;
        const dirent* e = readdir(d);
        if (!e) {
            err = errno;
            break;
        }
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return err == 0;
}

// `folder` is the path to open and `relative` its path below `root`, empty at the root itself, so
// a file b in root/a gets the relative path a/b.
void searchFolder(Search& s, const std::string& root, const std::string& folder, const std::string& relative)
{
    std::vector<std::string> names;
    int err = 0;
    if (!sortedNames(folder, names, err)) {
        // What a folder that cannot be read holds is unknown: a failure,
        // not an empty folder.
        Input failed{folder, root, relative, "", false};
        failed.unreadable = "Cannot search the folder " + folder + ": " + std::strerror(err);
        failed.unsearchable = true;
        s.found.push_back(std::move(failed));
        // A folder whose reading broke partway still has the names read so far searched, after its
        // failure entry.
        if (names.empty())
            return;
    }
    for (const auto& name : names) {
        if (s.stopped())
            return;
        // Reported before the entry is handled, so looked already counts it.
        if (s.progress)
            s.progress(++s.looked, s.found.size());
        const std::string path = folder + "/" + name;
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            const int statErr = errno;
            struct stat link {};
            // ENOENT or ELOOP on a path that lstat sees as a link means a dangling or looping
            // link, which is only noted; any other stat error keeps the path as an unreadable
            // input.
            if ((statErr == ENOENT || statErr == ELOOP) && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
                s.notes.push_back(path + ": a link to nothing, skipped");
            } else {
                Input failed{path, root, rel, "", false};
                failed.unreadable = "Cannot read " + path + ": " + std::strerror(statErr);
                s.found.push_back(std::move(failed));
            }
        } else if (S_ISDIR(st.st_mode)) {
            if (s.folders.insert({st.st_dev, st.st_ino}).second)
                searchFolder(s, root, path, rel);
            else
                s.notes.push_back(path + ": a folder already searched (a link), skipped");
        } else if (!S_ISREG(st.st_mode)) {
            // Opening a FIFO would wait for a writer, a device could be endless.
            s.notes.push_back(path + ": not a regular file, skipped");
        } else {
            const ProbeResult probe = probeFile(path);
            if (probe.kind == ProbeResult::NotMedia) {
                s.notes.push_back(path + ": not a video or sound file, skipped");
            } else {
                Input in{path, root, rel, "", false};
                in.unreadable = probe.reason;
                s.found.push_back(std::move(in));
            }
        }
    }
}

} // namespace

std::vector<Input> collectInputs(const std::vector<std::string>& arguments, std::vector<std::string>& notes,
                                 const std::function<bool()>& stopped,
                                 const std::function<void(size_t, size_t)>& progress)
{
    std::vector<Input> found;
    Search s{found, notes, {}, stopped, progress};
    for (const auto& argument : arguments) {
        struct stat st {};
        if (stat(argument.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            found.push_back({argument, "", "", "", false});
            continue;
        }
        // Trailing slashes go, so v// yields children named v/name; a lone / is kept.
        std::string root = argument;
        while (root.size() > 1 && root.back() == '/')
            root.pop_back();
        // The folder is registered before it is searched, so a later argument or an inner link
        // reaching it again is skipped.
        if (s.folders.insert({st.st_dev, st.st_ino}).second)
            searchFolder(s, root, root, "");
        else
            notes.push_back(argument + ": a folder already searched, skipped");
    }
    return found;
}

} // namespace vantrel::convert
