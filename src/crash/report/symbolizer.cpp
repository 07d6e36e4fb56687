#include "crash/report/symbolizer.h"

#include "crash/report/system_info.h"
#include "crash/report/text_format.h"

#include <cstdio>
#include <cstdlib>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <map>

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

} // namespace

struct Symbolizer::Impl {
    Dwfl* dwfl = nullptr;
};

Symbolizer::Symbolizer(const ErrorInfo& info) : impl_(std::make_unique<Impl>())
{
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
        const char* file = nullptr;
        dwfl_module_info(mod, nullptr, nullptr, &end, nullptr, nullptr, nullptr, nullptr);
        Dwarf_Addr bias = 0;
        dwfl_module_getelf(mod, &bias);   // the build id is read from the file
        dwfl_module_info(mod, nullptr, nullptr, nullptr, nullptr, nullptr, &file, nullptr);
        m.path = file ? file : name;
        m.start = start;
        m.end = end;
        const unsigned char* bits = nullptr;
        GElf_Addr vaddr = 0;
        const int len = dwfl_module_build_id(mod, &bits, &vaddr);
        static const char digits[] = "0123456789abcdef";
        for (int i = 0; i < len; ++i) {
            m.buildId += digits[bits[i] >> 4];
            m.buildId += digits[bits[i] & 15];
        }
        static_cast<std::vector<ModuleInfo>*>(arg)->push_back(m);
        return DWARF_CB_OK;
    };
    dwfl_getmodules(impl_->dwfl, collect, &list, 0);
    return list;
}

} // namespace vantrel::crash
