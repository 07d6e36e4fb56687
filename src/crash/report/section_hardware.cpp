// "hardware": processors, memory, PCI and USB devices, displays, sound
// cards, disks and file systems, as far as /proc and /sys expose them (a
// container or virtual machine shows less). Device names come from the
// pci.ids and usb.ids lists when they are installed.
#include "crash/report/sections.h"

#include "crash/report/system_info.h"
#include "crash/report/text_format.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/statvfs.h>

namespace vantrel::crash {
namespace {

namespace fs = std::filesystem;

// An id list in the pci.ids/usb.ids form: "vvvv  Vendor", "\tdddd  Device";
// PCI classes as "C cc  Class", "\tss  Subclass". Keys: "vvvv",
// "vvvv:dddd", "Ccc", "Ccc:ss".
std::map<std::string, std::string> loadIds(const std::string& path)
{
    // Entries are keyed so callers can look up "vvvv", "vvvv:dddd", "Ccc" or "Ccc:ss" directly; a
    // missing or unreadable file gives an empty map.
    std::map<std::string, std::string> ids;
    std::ifstream in(path);
    std::string outer;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line.rfind("\t\t", 0) == 0)
            continue;   // subsystems and interfaces: more than a report needs
        // A single-tab line belongs to the last vendor or class and is dropped when none is open,
        // e.g. after an unrecognised line cleared it.
        if (line[0] == '\t') {
            // The name follows the first two-space gap: "\t1234  Name" gives key part "1234" and
            // value "Name".
            const auto gap = line.find("  ", 1);
            if (!outer.empty() && gap != std::string::npos)
                ids[outer + ":" + line.substr(1, gap - 1)] = line.substr(gap + 2);
            continue;
        }
        if (line.rfind("C ", 0) == 0) {
            // For "C 03  Display" the key becomes "C03" and the name starts at column 6, just past
            // the two-digit code and its two spaces.
            outer = "C" + line.substr(2, 2);
            ids[outer] = line.size() > 6 ? line.substr(6) : "";
            continue;
        }
        const auto gap = line.find("  ");
        // Only a four-character id followed by two spaces opens a vendor; any other line closes
        // the current one so later tab lines are not filed under it.
        if (gap == std::string::npos || gap != 4) {
            outer.clear();   // another kind of list at the file's end
            continue;
        }
        outer = line.substr(0, 4);
        ids[outer] = line.substr(gap + 2);
    }
    return ids;
}

std::string lookup(const std::map<std::string, std::string>& ids, const std::string& key)
{
    const auto it = ids.find(key);
    return it == ids.end() ? std::string() : it->second;
}

// "0x8086\n" → "8086"
std::string idOf(const fs::path& file)
{
    // Strips a leading "0x" and lower-cases, e.g. "0xABCD" gives "abcd".
    std::string id = trim(readFirstLine(file.string()));
    if (id.rfind("0x", 0) == 0)
        id = id.substr(2);
    std::transform(id.begin(), id.end(), id.begin(), ::tolower);
    return id;
}

std::vector<fs::path> entries(const std::string& dir)
{
    std::vector<fs::path> list;
    std::error_code ec;
    // The error_code form makes a directory that cannot be opened yield an empty list instead of
    // throwing.
    for (const auto& e : fs::directory_iterator(dir, ec))
        list.push_back(e.path());
    // Sorted so devices appear in the same order from one report to the next.
    std::sort(list.begin(), list.end());
    return list;
}

std::string processors()
{
    // Counting per model name folds identical cores into one line such as "8 x Name".
    std::map<std::string, int> models;
    std::istringstream in(readTextFile("/proc/cpuinfo"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("model name", 0) == 0 || line.rfind("Model", 0) == 0) {
            const auto colon = line.find(':');
            if (colon != std::string::npos)
                ++models[trim(line.substr(colon + 1))];
        }
    std::string out;
    for (const auto& [model, count] : models)
        out += "  " + std::to_string(count) + " x " + model + "\n";
    return out;
}

std::string memory()
{
    std::map<std::string, unsigned long long> kb;
    std::istringstream in(readTextFile("/proc/meminfo"));
    std::string key;
    unsigned long long value = 0;
    std::string unit;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        // Each line reads as a name with its colon, then a number in kB; lines that do not parse
        // are skipped.
        if (fields >> key >> value)
            kb[key] = value;
    }
    // Keys missing from the file read as zero through operator[], so e.g. an absent MemAvailable
    // shows zero bytes.
    return "  total " + formatBytes(kb["MemTotal:"] * 1024) + ", available " + formatBytes(kb["MemAvailable:"] * 1024)
           + ", swap " + formatBytes(kb["SwapTotal:"] * 1024) + " (" + formatBytes(kb["SwapFree:"] * 1024)
           + " free)\n";
}

std::string pciDevices()
{
    const auto ids = loadIds("/usr/share/misc/pci.ids");
    std::string out;
    for (const auto& dev : entries("/sys/bus/pci/devices")) {
        const std::string vendor = idOf(dev / "vendor"), device = idOf(dev / "device");
        // The class file holds six hex digits: "030000" looks up "C03:00" first, then "C03" alone.
        const std::string cls = idOf(dev / "class");   // "030000": class, subclass, interface
        std::string className = cls.size() >= 4 ? lookup(ids, "C" + cls.substr(0, 2) + ":" + cls.substr(2, 2)) : "";
        if (className.empty() && cls.size() >= 2)
            className = lookup(ids, "C" + cls.substr(0, 2));
        // Either half may be empty; trim removes the stray space between them.
        std::string name = lookup(ids, vendor) + " " + lookup(ids, vendor + ":" + device);
        out += "  " + dev.filename().string() + " " + (className.empty() ? "device" : className) + ": " + trim(name)
               + " [" + vendor + ":" + device + "]\n";
    }
    return out;
}

std::string usbDevices()
{
    std::map<std::string, std::string> ids;
    bool loaded = false;
    std::string out;
    for (const auto& dev : entries("/sys/bus/usb/devices")) {
        if (!fs::exists(dev / "idVendor"))
            continue;   // an interface, not a device
        const std::string vendor = idOf(dev / "idVendor"), product = idOf(dev / "idProduct");
        std::string name = trim(readFirstLine((dev / "manufacturer").string()) + " "
                                + readFirstLine((dev / "product").string()));
        // The usb.ids list is loaded at most once per call, and only when a device lacks its own
        // manufacturer and product strings.
        if (name.empty()) {
            if (!loaded) {
                ids = loadIds("/usr/share/misc/usb.ids");
                loaded = true;
            }
            name = trim(lookup(ids, vendor) + " " + lookup(ids, vendor + ":" + product));
        }
        out += "  " + dev.filename().string() + ": " + name + " [" + vendor + ":" + product + "]\n";
    }
    return out;
}

std::string displays()
{
    std::string out;
    for (const auto& conn : entries("/sys/class/drm")) {
        const std::string status = readFirstLine((conn / "status").string());
        if (status.empty())
            continue;   // a card, not a connector
        std::string line = "  " + conn.filename().string() + ": " + status;
        const std::string mode = readFirstLine((conn / "modes").string());
        if (!mode.empty())
            line += ", " + mode;
        out += line + "\n";
    }
    // The display server variables are reported even when no DRM connector is found.
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(var))
            out += std::string("  ") + var + "=" + value + "\n";
    return out;
}

std::string soundCards()
{
    std::string out;
    std::istringstream in(readTextFile("/proc/asound/cards"));
    for (std::string line; std::getline(in, line);)
        if (!trim(line).empty() && line.find("no soundcards") == std::string::npos)
            out += "  " + trim(line) + "\n";
    return out;
}

std::string disks()
{
    std::string out;
    for (const auto& dev : entries("/sys/block")) {
        const std::string name = dev.filename().string();
        if (name.rfind("loop", 0) == 0 || name.rfind("ram", 0) == 0)
            continue;
        // The size file counts 512-byte sectors, so 1953525168 sectors give 1000204886016 bytes;
        // an unreadable size reads as zero.
        const unsigned long long sectors = std::strtoull(readFirstLine((dev / "size").string()).c_str(), nullptr, 10);
        std::string model = trim(readFirstLine((dev / "device" / "model").string()));
        const bool removable = readFirstLine((dev / "removable").string()) == "1";
        out += "  " + name + ": " + formatBytes(sectors * 512) + (model.empty() ? "" : ", " + model)
               + (removable ? ", removable" : "") + "\n";
    }
    return out;
}

std::string fileSystems()
{
    std::string out;
    std::istringstream in(readTextFile("/proc/mounts"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string device, mount, type;
        // Only mounts whose source starts with /dev/ are listed.
        if (!(fields >> device >> mount >> type) || device.rfind("/dev/", 0) != 0)
            continue;
        struct statvfs st{};
        // A mount that statvfs cannot query is skipped.
        if (statvfs(mount.c_str(), &st) != 0)
            continue;
        // Free space is f_bavail, the blocks open to unprivileged users, times f_frsize; the total
        // uses f_blocks.
        out += "  " + mount + " (" + type + " on " + device + "): "
               + formatBytes(static_cast<unsigned long long>(st.f_bavail) * st.f_frsize) + " free of "
               + formatBytes(static_cast<unsigned long long>(st.f_blocks) * st.f_frsize) + "\n";
    }
    return out;
}

} // namespace

std::string hardwareSection()
{
    // Every part is computed while the array is built, in this order, before any text is joined.
    const std::pair<const char*, std::string> parts[] = {
        {"processors", processors()}, {"memory", memory()},        {"PCI devices", pciDevices()},
        {"USB devices", usbDevices()}, {"displays", displays()},   {"sound cards", soundCards()},
        {"disks", disks()},            {"file systems", fileSystems()},
    };
    std::string out;
    for (const auto& [title, text] : parts)
        out += std::string(title) + ":\n" + (text.empty() ? "  (none found)\n" : text);
    return out;
}

} // namespace vantrel::crash
