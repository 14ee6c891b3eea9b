// Queries of platform and device information through the run-time table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/cl_library.hpp"

namespace zelvo::opencl {

// A query's value, or the status that refused it.
template <class T>
struct ClResult {
    T value{};
    cl_int status = CL_SUCCESS;
    bool ok() const noexcept { return status == CL_SUCCESS; }
};

ClResult<std::string> platform_text(const ClApi& cl, cl_platform_id platform, cl_platform_info what);
ClResult<std::string> device_text(const ClApi& cl, cl_device_id device, cl_device_info what);
ClResult<std::string> program_text(const ClApi& cl, cl_program program, cl_program_info what);
ClResult<std::string> program_build_text(const ClApi& cl, cl_program program, cl_device_id device,
                                         cl_program_build_info what);

template <class T>
ClResult<T> device_value(const ClApi& cl, cl_device_id device, cl_device_info what) {
    ClResult<T> out;
    out.status = cl.clGetDeviceInfo(device, what, sizeof(T), &out.value, nullptr);
    return out;
}

// All devices of a platform (CL_DEVICE_TYPE_ALL); CL_DEVICE_NOT_FOUND is an empty list.
ClResult<std::vector<cl_device_id>> platform_devices(const ClApi& cl, cl_platform_id platform);

// The name a user knows the device by: the AMD board name, else CL_DEVICE_NAME,
// else "Unknown Device".
std::string device_display_name(const ClApi& cl, cl_device_id device);

}  // namespace zelvo::opencl
