// The OpenCL platform every OpenCL test runs on, chosen in this one place: PoCL
// unless ZELVO_TEST_OPENCL_PLATFORM names another by its CL_PLATFORM_NAME (such as
// "rusticl", which also wants RUSTICL_ENABLE=llvmpipe).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/cl_info.hpp"
#include "lib/cl_library.hpp"

namespace zelvo::test {

inline std::string test_platform_name() {
    const char* named = std::getenv("ZELVO_TEST_OPENCL_PLATFORM");
    return named != nullptr && *named != '\0' ? named : "Portable Computing Language";
}

// The platform's position among the machine's platforms (as --opencl-platform
// counts), or -1 when there is none of that name.
inline int test_platform_index() {
    const opencl::ClApi* cl = opencl::api();
    if (cl == nullptr) return -1;
    cl_uint count = 0;
    if (cl->clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS) return -1;
    std::vector<cl_platform_id> platforms(count);
    if (cl->clGetPlatformIDs(count, platforms.data(), nullptr) != CL_SUCCESS) return -1;
    for (cl_uint i = 0; i < count; ++i) {
        const auto name = opencl::platform_text(*cl, platforms[i], CL_PLATFORM_NAME);
        if (name.ok() && name.value == test_platform_name()) return static_cast<int>(i);
    }
    return -1;
}

inline cl_platform_id test_platform() {
    const int index = test_platform_index();
    if (index < 0) {
        ADD_FAILURE() << "no OpenCL platform named " << test_platform_name();
        return nullptr;
    }
    std::vector<cl_platform_id> platforms(static_cast<std::size_t>(index) + 1);
    opencl::api()->clGetPlatformIDs(static_cast<cl_uint>(platforms.size()), platforms.data(), nullptr);
    return platforms.back();
}

// The first device of the test platform.
inline cl_device_id test_device() {
    cl_platform_id platform = test_platform();
    if (platform == nullptr) return nullptr;
    auto devices = opencl::platform_devices(*opencl::api(), platform);
    if (devices.value.empty()) {
        ADD_FAILURE() << test_platform_name() << " has no device";
        return nullptr;
    }
    return devices.value.front();
}

// The plug-in options that choose the test platform.
inline std::vector<std::string> test_platform_args() {
    return {"--opencl-platform", std::to_string(test_platform_index())};
}

}  // namespace zelvo::test
