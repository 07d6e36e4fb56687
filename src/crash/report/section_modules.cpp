// "modules": the loaded objects of the failing process with their
// addresses, sizes, versions and build ids.
#include "crash/report/sections.h"

#include "crash/report/system_info.h"
#include "crash/report/text_format.h"

#include <algorithm>

namespace vantrel::crash {
namespace {

// Shared libraries carry their version in the file name: libavcodec.so.59.37.100.
std::string fileVersion(const std::string& path)
{
    // Takes the text after the first ".so." in the file name, so "libavcodec.so.59.37.100" gives
    // "59.37.100"; a name without ".so." gives an empty version.
    const std::string name = baseName(path);
    const auto so = name.find(".so.");
    return so == std::string::npos ? std::string() : name.substr(so + 4);
}

} // namespace

// Builds a fixed-width text table of the process's modules, one row per module, with a header row
// sized to the widest entries.
std::string modulesSection(const ErrorInfo& info, const ReportOptions& options)
{
    Symbolizer symbols(info);
    std::vector<ModuleInfo> modules = symbols.modules();
    // Rows go in ascending start address.
    std::sort(modules.begin(), modules.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    const std::string exe = executablePath();

    // The starting widths are the lengths of the "module" and "version" headers, so a column is
    // never narrower than its header.
    std::size_t nameWidth = 6, versionWidth = 7;
    std::vector<std::string> versions;
    for (const auto& m : modules) {
        // The running executable shows options.version when one is set, since its own file name
        // usually carries none; versions[i] stays paired with modules[i].
        versions.push_back(m.path == exe && !options.version.empty() ? options.version : fileVersion(m.path));
        nameWidth = std::max(nameWidth, baseName(m.path).size());
        versionWidth = std::max(versionWidth, versions.back().size());
    }
    std::string out = padRight("start", 19) + padRight("size", 11) + padRight("module", nameWidth + 1)
                      + padRight("version", versionWidth + 1) + padRight("build id", 41) + "path\n";
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const ModuleInfo& m = modules[i];
        // The size column is end minus start, and a missing build id prints as "-".
        out += padRight(hexAddress(m.start), 19) + padRight(hexNumber(m.end - m.start), 11)
               + padRight(baseName(m.path), nameWidth + 1) + padRight(versions[i], versionWidth + 1)
               + padRight(m.buildId.empty() ? "-" : m.buildId, 41) + m.path + "\n";
    }
    return out;
}

} // namespace vantrel::crash
