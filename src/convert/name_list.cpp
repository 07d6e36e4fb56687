/*
 * Reads a name list split by a separator byte and turns the names into inputs. Each name gets a
 * place below the output folder from listedPlace. A folder name is expanded by collectInputs, with
 * every relative path found put under that place.
 */
#include "convert/name_list.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace vantrel::convert {

bool readNameList(std::FILE* list, char separator, std::vector<std::string>& names, std::string& error)
{
    std::string name;
    int c = 0;
    // Read byte by byte, so any byte but the separator belongs to a name; repeated separators give
    // empty names, which are dropped.
    while ((c = std::getc(list)) != EOF) {
        if (c != separator) {
            name += static_cast<char>(c);
        } else if (!name.empty()) {
            names.push_back(std::move(name));
            name.clear();
        }
    }
    if (std::ferror(list)) {
        error = std::strerror(errno);
        return false;
    }
    if (!name.empty())
        names.push_back(std::move(name));
    return true;
}

std::string listedPlace(const std::string& name)
{
    const std::filesystem::path normal = std::filesystem::path(name).lexically_normal().relative_path();
    const std::string place = normal.string();
    const bool climbs = !normal.empty() && *normal.begin() == "..";
    if (place.empty() || place == "." || climbs) {
        const std::string last = std::filesystem::path(name).lexically_normal().filename().string();
        return last == "." || last == ".." ? "" : last;
    }
    // A trailing slash left by lexically_normal is cut, so a/b/ gives a/b.
    return place.back() == '/' ? place.substr(0, place.size() - 1) : place;
}

std::vector<Input> listedInputs(const std::vector<std::string>& names, std::vector<std::string>& notes,
                                const std::function<bool()>& stopped)
{
    std::vector<Input> inputs;
    for (const auto& name : names) {
        if (stopped())
            break;
        const std::string place = listedPlace(name);
        struct stat st {};
        if (stat(name.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            inputs.push_back({name, "", place});
            continue;
        }
        for (Input found : collectInputs({name}, notes, stopped)) {
            // For example, a listed ./v with a found sub/a.avi gives v/sub/a.avi; an empty place
            // leaves the path unchanged.
            if (!place.empty())
                found.relative = place + "/" + found.relative;
            inputs.push_back(std::move(found));
        }
    }
    return inputs;
}

} // namespace vantrel::convert
