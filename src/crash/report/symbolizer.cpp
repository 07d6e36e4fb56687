#include "crash/report/symbolizer.h"

#include "crash/report/elf_facts.h"
#include "crash/report/system_info.h"
#include "crash/report/text_format.h"

#include <cstdio>
#include <cstdlib>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <map>
#include <sys/resource.h>
#include <unistd.h>

namespace vantrel::crash {
namespace {

const Dwfl_Callbacks kCallbacks = {
    dwfl_linux_proc_find_elf,
    dwfl_standard_find_debuginfo,
    nullptr,
    nullptr,
};

// Maps text in /proc/PID/maps form for the failing process's layout.
std::string mapsText(const ErrorInfo& info)
{
    if (info.modules.empty())
        return currentMaps();
    // libdwfl tells files apart by device and inode: one made-up inode per path.
    std::string text;
    std::map<std::string, unsigned> inodes;
    char line[128];
    for (const auto& m : info.modules) {
        const unsigned inode = inodes.emplace(m.path, inodes.size() + 1).first->second;
        std::snprintf(line, sizeof line, "%llx-%llx r-xp %llx 00:01 %u ",
                      static_cast<unsigned long long>(m.start), static_cast<unsigned long long>(m.end),
                      static_cast<unsigned long long>(m.offset), inode);
        text += line + m.path + "\n";
    }
    return text;
}

std::string dieName(Dwarf_Die* die)
{
    Dwarf_Attribute attr;
    for (int name : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name})
        if (const char* linkage = dwarf_formstring(dwarf_attr_integrate(die, name, &attr)))
            return demangle(linkage);
    const char* plain = dwarf_diename(die);
    return plain ? plain : "";
}

bool isFunction(Dwarf_Die* die)
{
    const int tag = dwarf_tag(die);
    return tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine;
}

int declLine(Dwarf_Die* die)
{
    int line = 0;
    return dwarf_decl_line(die, &line) == 0 ? line : 0;
}

std::string callFile(Dwarf_Die* cu, Dwarf_Die* inlined)
{
    Dwarf_Attribute attr;
    Dwarf_Word index = 0;
    Dwarf_Files* files = nullptr;
    size_t count = 0;
    if (dwarf_formudata(dwarf_attr(inlined, DW_AT_call_file, &attr), &index) != 0
        || dwarf_getsrcfiles(cu, &files, &count) != 0 || index >= count)
        return {};
    const char* name = dwarf_filesrc(files, index, nullptr, nullptr);
    return name ? name : "";
}


// The address space this process has mapped, in bytes.
std::uint64_t mappedBytes()
{
    unsigned long long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "re")) {
        if (std::fscanf(f, "%llu", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// Whether the DWARF data of the module in `path` (and of its separate debug
// file) fits in the address space left under the limit this process
// inherited. libdw ends the whole process when its own memory runs out, so
// it is never asked to load what cannot fit: such a module is named from
// its symbol table alone.
bool dwarfFits(const std::string& path)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return true;
    std::uint64_t data = debugDataBytes(path);
    const std::string id = readBuildId(path);
    if (id.size() > 2)
        data += debugDataBytes("/usr/lib/debug/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) + ".debug");
    // The sections themselves, what libdw builds from them, and room for
    // the report around it.
    constexpr std::uint64_t kMargin = 48u << 20;
    return mappedBytes() + 2 * data + kMargin <= limit.rlim_cur;
}

} // namespace

struct Symbolizer::Impl {
    Dwfl* dwfl = nullptr;
    bool sourceLines = true;
    std::map<Dwfl_Module*, bool> fits;   // per module, decided at its first address

    bool readsDwarf(Dwfl_Module* mod, const char* path)
    {
        if (!sourceLines)
            return false;
        auto known = fits.find(mod);
        if (known == fits.end())
            known = fits.emplace(mod, dwarfFits(path ? path : "")).first;
        return known->second;
    }
};

Symbolizer::Symbolizer(const ErrorInfo& info, bool sourceLines) : impl_(std::make_unique<Impl>())
{
    impl_->sourceLines = sourceLines;
    impl_->dwfl = dwfl_begin(&kCallbacks);
    if (!impl_->dwfl)
        return;
    std::string maps = mapsText(info);
    dwfl_report_begin(impl_->dwfl);
    if (FILE* f = fmemopen(maps.data(), maps.size(), "r")) {
        dwfl_linux_proc_maps_report(impl_->dwfl, f);
        std::fclose(f);
    }
    dwfl_report_end(impl_->dwfl, nullptr, nullptr);
}

Symbolizer::~Symbolizer()
{
    if (impl_->dwfl)
        dwfl_end(impl_->dwfl);
}

ResolvedAddress Symbolizer::resolve(std::uintptr_t address, bool returnAddress) const
{
    ResolvedAddress r;
    r.address = address;
    const Dwarf_Addr pc = returnAddress && address > 0 ? address - 1 : address;
    Dwfl_Module* mod = impl_->dwfl ? dwfl_addrmodule(impl_->dwfl, pc) : nullptr;
    if (!mod) {
        r.frames.emplace_back();
        return r;
    }
    const char* modName = dwfl_module_info(mod, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    r.module = modName ? modName : "";   // the path, as the maps give it

    GElf_Off offset = 0;
    GElf_Sym sym;
    const char* symbol = dwfl_module_addrinfo(mod, pc, &offset, &sym, nullptr, nullptr, nullptr);
    if (symbol) {
        r.hasOffset = true;
        r.functionOffset = offset + (pc != address ? 1 : 0);
    }

    // The line table names the innermost (possibly inlined) code.
    SourceFrame innermost;
    if (!impl_->readsDwarf(mod, modName)) {
        innermost.function = symbol ? demangle(symbol) : "";
        r.frames.push_back(innermost);
        return r;
    }
    if (Dwfl_Line* line = dwfl_module_getsrc(mod, pc)) {
        int lineNo = 0;
        const char* src = dwfl_lineinfo(line, nullptr, &lineNo, nullptr, nullptr, nullptr);
        innermost.file = src ? src : "";
        innermost.line = lineNo;
    }

    // The innermost function scope at pc; for an inlined call,
    // dwarf_getscopes continues with the scopes of its abstract definition,
    // so the concrete caller is found with dwarf_getscopes_die instead.
    Dwarf_Addr bias = 0;
    Dwarf_Die* cu = dwfl_module_addrdie(mod, pc, &bias);
    Dwarf_Die* scopes = nullptr;
    const int nscopes = cu ? dwarf_getscopes(cu, pc - bias, &scopes) : 0;
    Dwarf_Die die{};
    bool found = false;
    for (int i = 0; i < nscopes && !found; ++i)
        if (isFunction(&scopes[i])) {
            die = scopes[i];
            found = true;
        }
    std::free(scopes);
    SourceFrame current = innermost;
    for (int depth = 0; found && depth < 32; ++depth) {
        current.function = dieName(&die);
        current.functionLine = declLine(&die);
        r.frames.push_back(current);
        if (dwarf_tag(&die) != DW_TAG_inlined_subroutine)
            break;
        // The call of the inlined function: a line of the function around it.
        Dwarf_Attribute attr;
        Dwarf_Word callLine = 0;
        dwarf_formudata(dwarf_attr(&die, DW_AT_call_line, &attr), &callLine);
        current = SourceFrame{};
        current.file = callFile(cu, &die);
        current.line = static_cast<int>(callLine);
        Dwarf_Die* chain = nullptr;
        const int nchain = dwarf_getscopes_die(&die, &chain);
        found = false;
        for (int i = 1; i < nchain && !found; ++i)
            if (isFunction(&chain[i])) {
                die = chain[i];
                found = true;
            }
        std::free(chain);
    }

    if (r.frames.empty())
        r.frames.push_back(innermost);
    // The ELF symbol names the outermost function in full (with its
    // parameters); DWARF's name may lack them.
    if (symbol)
        r.frames.back().function = demangle(symbol);
    return r;
}

std::uintptr_t Symbolizer::functionStart(std::uintptr_t address) const
{
    Dwfl_Module* mod = impl_->dwfl ? dwfl_addrmodule(impl_->dwfl, address) : nullptr;
    GElf_Off offset = 0;
    GElf_Sym sym;
    if (mod && dwfl_module_addrinfo(mod, address, &offset, &sym, nullptr, nullptr, nullptr))
        return address - offset;
    return 0;
}

std::vector<ModuleInfo> Symbolizer::modules() const
{
    std::vector<ModuleInfo> list;
    if (!impl_->dwfl)
        return list;
    auto collect = [](Dwfl_Module* mod, void**, const char* name, Dwarf_Addr start, void* arg) -> int {
        ModuleInfo m;
        Dwarf_Addr end = 0;
        dwfl_module_info(mod, nullptr, nullptr, &end, nullptr, nullptr, nullptr, nullptr);
        m.path = name;
        m.start = start;
        m.end = end;
        // Read from the file's notes: the files are not mapped for it.
        m.buildId = readBuildId(m.path);
        static_cast<std::vector<ModuleInfo>*>(arg)->push_back(m);
        return DWARF_CB_OK;
    };
    dwfl_getmodules(impl_->dwfl, collect, &list, 0);
    return list;
}

} // namespace vantrel::crash
