// vantrel-convert: the converter for scripts. Its work is in the private
// library libvantrel-convert.so (convert_main.cpp and what it links); this
// executable only starts it.
//
// It is small on purpose: it links the crash reporter's fatal-signal road
// and nothing heavier, so that the loader maps a handful of libraries
// before the handler is in place (from the .preinit_array, within a few
// milliseconds of exec). The converter's own libraries (FFmpeg's and what
// they bring, Qt Core, the report's libdw and Capstone: some 180) load
// after it, with the body, and a fatal signal while they load or
// initialise is reported like any other.
#include "crash/crash.h"
#include "crash/report/memory_reserve.h"
#include "crash/report/private_files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

VANTREL_CRASH_TEXT_REPORT_FROM_LOAD

namespace {

constexpr char kBodyName[] = "libvantrel-convert.so";
constexpr char kBodyEntry[] = "vantrelConvertMain";
// The program's own files are missing or damaged: nothing was done.
constexpr int kExitIncomplete = 127;
// The run failed (here: no memory for the converter's libraries).
constexpr int kExitFailed = 1;

} // namespace

int main(int argc, char** argv)
{
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = 0;
    char body[PATH_MAX];
    if (!vantrel::crash::findPrivateFile(exe, kBodyName, VANTREL_BODY_RELATIVE_DIR, VANTREL_BODY_DIR, body,
                                         sizeof body)) {
        std::fprintf(stderr,
                     "vantrel-convert: %s is not beside the program, in " VANTREL_BODY_RELATIVE_DIR
                     " from its folder or in " VANTREL_BODY_DIR ": the installation is incomplete\n",
                     kBodyName);
        return kExitIncomplete;
    }
    // The reporter's reserve of address space is taken again once the
    // libraries are in: under an address-space limit (ulimit -v) they come
    // first, as they do where the loader maps them before any constructor.
    vantrel::crash::releaseMemoryReserve();
    // Bound now: a library that does not fit fails here, with its name.
    void* handle = ::dlopen(body, RTLD_NOW | RTLD_LOCAL);
    vantrel::crash::restoreMemoryReserve();
    using Entry = int (*)(int, char**);
    const auto entry = handle ? reinterpret_cast<Entry>(::dlsym(handle, kBodyEntry)) : nullptr;
    if (!entry) {
        const int err = errno;
        const char* why = ::dlerror();
        // Under an address-space limit the libraries do not fit: that is a
        // run that failed for want of memory, not a damaged installation.
        if (!handle && (err == ENOMEM || (why && std::strstr(why, "failed to map segment")))) {
            std::fprintf(stderr, "vantrel-convert: not enough memory to load the converter (%s)\n",
                         why ? why : "out of memory");
            return kExitFailed;
        }
        std::fprintf(stderr, "vantrel-convert: cannot load the converter: %s\n", why ? why : "unknown error");
        return kExitIncomplete;
    }
    return entry(argc, argv);
}
