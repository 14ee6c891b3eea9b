// The heavy_hash kernel for one device: the build options read from the device,
// the build with its log, and the retry without the device definitions.
//
// Log lines go to zelvoopencl::worker, as the rest of the worker's construction.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "lib/cl_objects.hpp"

namespace zelvo::opencl {

// "NVIDIA CUDA" -> "NVIDIA_CUDA": every character but an ASCII letter or digit
// becomes "_", letters are upper-cased.
std::string platform_definition(std::string_view platform_name);

// Whether a CL_DEVICE_VERSION text ("OpenCL 2.0 AMD-APP (3444.0)") asks for -cl-std=CL2.0.
bool wants_cl2(std::string_view device_version);

// ASCII letters in lower case, as device names go into definitions and checks.
std::string lower_ascii(std::string_view text);

// What the kernel is built with: the options every build has, and the device
// definitions that the retry leaves out.
struct BuildOptions {
    std::string options;
    std::string definitions;
};

// The options and definitions for `device`, each definition only when its query
// answers. `name` is the device's display name, for the failure text.
Result<BuildOptions> build_options(const ClApi& cl, cl_device_id device, std::string_view name,
                                   bool experimental_amd);

// Builds the kernel text for the device with `options` followed by `definitions`;
// when that fails and there are definitions, warns and builds with `options`
// alone. The failure text names the device (`name`) and carries the build log.
Result<ClProgram> build_kernel_program(const ClApi& cl, cl_context context, cl_device_id device,
                                       std::string_view name, const std::string& options,
                                       const std::string& definitions);

// The entries of the kernel text: heavy_hash mines, heavy_hash_check proves in the
// benchmark that the device computes the processor's values.
struct HeavyHashKernels {
    ClKernel mining;
    ClKernel check;
};

// Both entries, built for `device` on `context`: options, program, kernels. The
// program goes once the kernels hold it.
Result<HeavyHashKernels> build_heavy_hash(const ClApi& cl, cl_context context, cl_device_id device,
                                          std::string_view name, bool experimental_amd);

// The kernel text carried in the library.
std::string_view heavy_hash_source() noexcept;

}  // namespace zelvo::opencl
