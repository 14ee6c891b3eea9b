// The OpenCL implementations every OpenCL kernel test and end-to-end test runs
// on, chosen by platform name: PoCL, and Mesa's rusticl over llvmpipe. Each has
// a compiler of its own; both agreeing with the processor on every bit is what
// shows the kernel's portable paths portable. Tests are parametrised over
// kImplementations; nothing else names a platform.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "lib/cl_info.hpp"
#include "lib/cl_library.hpp"

namespace zelvo::test {

struct Implementation {
    const char* label;          // in test names
    const char* platform_name;  // its CL_PLATFORM_NAME
    const char* one_thread;     // the setting that keeps its device on one thread
    // The share difficulty of the mining runs that wait for a number of predicted
    // shares: the bundled bridge's default (2^-12) on PoCL; 2^-17 on rusticl, whose
    // llvmpipe on one thread hashes about a ninth as fast here (1.6 against 15
    // Mhash/s), so that its 300 predicted shares come in a few seconds.
    const char* one_thread_difficulty;
};

inline constexpr Implementation kImplementations[] = {
    {"PoCL", "Portable Computing Language", "POCL_MAX_PTHREAD_COUNT=1", "0.000244140625"},
    {"Rusticl", "rusticl", "LP_NUM_THREADS=1", "0.00000762939453125"},
};

// What a process needs in its environment for every implementation to offer its
// device: rusticl lists llvmpipe only when asked to, and reads the setting at the
// first OpenCL call. The test programs set it for themselves and the programs
// they start.
inline constexpr const char* kImplementationEnvironment = "RUSTICL_ENABLE=llvmpipe";

inline const bool kImplementationEnvironmentSet = [] {
    const std::string setting = kImplementationEnvironment;
    const auto equals = setting.find('=');
    return ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1) == 0;
}();

// The platforms in the order the OpenCL library lists them (the order every
// process on this machine sees).
inline std::vector<cl_platform_id> opencl_platforms() {
    const opencl::ClApi* cl = opencl::api();
    if (cl == nullptr) return {};
    cl_uint count = 0;
    if (cl->clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) return {};
    std::vector<cl_platform_id> platforms(count);
    if (cl->clGetPlatformIDs(count, platforms.data(), &count) != CL_SUCCESS) return {};
    platforms.resize(count);
    return platforms;
}

// The index of the implementation's platform (what --opencl-platform takes).
inline std::optional<std::size_t> platform_index(const Implementation& implementation) {
    const auto platforms = opencl_platforms();
    for (std::size_t i = 0; i < platforms.size(); ++i) {
        const auto name = opencl::platform_text(*opencl::api(), platforms[i], CL_PLATFORM_NAME);
        if (name.ok() && name.value == implementation.platform_name) return i;
    }
    return std::nullopt;
}

// The first device of the implementation's platform; fails the test when the
// machine lacks it (scripts/install-deps installs both).
inline cl_device_id implementation_device(const Implementation& implementation) {
    const auto index = platform_index(implementation);
    if (!index) {
        ADD_FAILURE() << "no OpenCL platform named \"" << implementation.platform_name
                      << "\" (scripts/install-deps installs pocl-opencl-icd and mesa-opencl-icd)";
        return nullptr;
    }
    auto devices = opencl::platform_devices(*opencl::api(), opencl_platforms().at(*index));
    if (!devices.ok() || devices.value.empty()) {
        ADD_FAILURE() << "the OpenCL platform \"" << implementation.platform_name << "\" has no device";
        return nullptr;
    }
    return devices.value.front();
}

// "--opencl-platform N" for the implementation.
inline std::vector<std::string> platform_arguments(const Implementation& implementation) {
    const auto index = platform_index(implementation);
    if (!index) {
        ADD_FAILURE() << "no OpenCL platform named \"" << implementation.platform_name << "\"";
        return {};
    }
    return {"--opencl-platform", std::to_string(*index)};
}

// How a parametrised test shows its implementation.
inline void PrintTo(const Implementation& implementation, std::ostream* out) { *out << implementation.label; }

}  // namespace zelvo::test
