// The heavy_hash kernel for one device: the build options read from the device,
// the build with its log, and the retry without the device definitions.
//
// Log lines go to zelvoopencl::worker, as the rest of the worker's construction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "lib/cl_objects.hpp"

namespace zelvo::opencl {

// The kernel text carried in the library.
std::string_view heavy_hash_source() noexcept;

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
    bool packed_matrix = false;  // the options select the packed matrix layout
};

// Whether a build takes the vendor-specific paths: the device definitions and the
// packed layout's dot products. Without them (the generic build) the kernel is
// the plain OpenCL C that every device runs alike.
enum class VendorPaths { kept, left_out };

// Nonces one launch can report (the result buffer's room); passed to the kernel.
inline constexpr std::uint32_t kResultSlots = 256;

// The options and definitions for `device`, each definition only when its query
// answers; with VendorPaths::left_out neither definitions nor the packed layout.
// `name` is the device's display name, for the failure text.
Result<BuildOptions> build_options(const ClApi& cl, cl_device_id device, std::string_view name, bool experimental_amd,
                                   VendorPaths paths = VendorPaths::kept);

// "the build with -DNVIDIA_CUDA -D __COMPUTE_MAJOR__=8 ...", or "the generic build":
// which build a device runs, for log lines.
std::string build_description(const BuildOptions& build);

// Builds `source` for the device with `options` followed by `definitions`; when
// that fails and there are definitions, warns, builds with `options` alone and
// clears `definitions`. The failure text names the device (`name`) and carries
// the build log.
Result<ClProgram> build_kernel_program(const ClApi& cl, cl_context context, cl_device_id device, std::string_view name,
                                       const std::string& options, std::string& definitions, std::string_view source);

// The entries of the kernel text: heavy_hash mines, heavy_hash_check proves
// (self-check, benchmark) that the device computes the processor's values,
// xoshiro_seed fills the xoshiro states.
struct HeavyHashKernels {
    ClKernel mining;
    ClKernel check;
    ClKernel seed;
};

// Both entries of `source` (the kernel text of the library unless a test gives
// another), built for `device` on `context` with `build`: program, kernels. The
// program goes once the kernels hold it. When the definitions had to be left out,
// `build` says so afterwards.
Result<HeavyHashKernels> build_heavy_hash(const ClApi& cl, cl_context context, cl_device_id device,
                                          std::string_view name, BuildOptions& build,
                                          std::string_view source = heavy_hash_source());

}  // namespace zelvo::opencl
