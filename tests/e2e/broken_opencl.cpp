// An OpenCL library that ends the process on the first call, as a broken
// installation does (PoCL on a machine without /sys aborts while the platforms
// are listed). It exports every entry point the plug-in resolves, so that the
// plug-in takes it; each one prints PoCL's text and aborts, without a core file.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "lib/cl_library.hpp"

namespace {

[[noreturn]] void end_the_process() {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    std::fputs("Not enough memory to run on this device.\n", stderr);
    std::abort();
}

}  // namespace

// Each entry point under its OpenCL name; the C++ names differ from the header's
// declarations, whose signatures do not matter to a loader that looks names up.
#define ZELVO_BROKEN_ENTRY(name)                                                                  \
    extern "C" __attribute__((visibility("default"))) void zelvo_broken_##name() __asm__(#name); \
    void zelvo_broken_##name() { end_the_process(); }
ZELVO_CL_FUNCTIONS(ZELVO_BROKEN_ENTRY)
