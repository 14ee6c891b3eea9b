// The heavy_hash kernel for one device: the build options read from the device,
// the build with its log, and the retry without the device definitions.
//
// Log lines go to zelvoopencl::worker, as the rest of the worker's construction.
#pragma once

#include <cstdint>
#include <optional>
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

// What the build takes from a device: each optional holds the answer of a query
// that answered.
struct DeviceFacts {
    std::string version;                       // CL_DEVICE_VERSION
    std::optional<std::string> platform_name;  // CL_PLATFORM_NAME of the device's platform
    std::optional<cl_uint> compute_major;      // NVIDIA's compute capability
    std::optional<cl_uint> compute_minor;
    std::optional<std::string> amd_name;  // CL_DEVICE_NAME when the AMD device query answers
};

// The device's answers to the queries the build needs. `name` is its display
// name, for the failure text.
Result<DeviceFacts> device_facts(const ClApi& cl, cl_device_id device, std::string_view name);

// What the kernel is built with: the options every build has, the device
// definitions that select the vendor instructions (the retry leaves them out),
// and the matrix layout the kernel then reads. The layout is an option, so that
// the build without the vendor instructions reads what the worker uploads.
struct BuildOptions {
    std::string options;
    std::string definitions;
    bool packed_matrix = true;
};

// Which instructions a build may use: the device's own, or only portable code
// (the generic build: the same structure and layout, no vendor instruction). The
// generic build is the retry of a device whose own build fails the self-check.
enum class VendorPaths { device, generic };

// Nonces one launch can report (the result buffer's room); passed to the kernel.
inline constexpr std::uint32_t kResultSlots = 256;

// The one place where a device's facts become the kernel's switches. The packed
// matrix (two entries a byte) goes to every device but NVIDIA's, whose dp4a
// multiplies bytes; --experimental-amd packs it everywhere and tries v_dot8_u32_u4
// on AMD devices the kernel does not know to have it. The generic build keeps the
// layout: only the definitions go.
BuildOptions kernel_build(const DeviceFacts& device, bool experimental_amd, VendorPaths paths = VendorPaths::device);

// "the build with -DNVIDIA_CUDA -D __COMPUTE_MAJOR__=8 ...", or "the generic build"
// when it has no device definitions: which build a device runs, for log lines.
// Both read the same matrix layout, so it is not named.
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

// The entries of `source` (the kernel text of the library unless a test gives
// another), built for `device` on `context` with `build`: program, kernels. The
// program goes once the kernels hold it. When the definitions had to be left out,
// `build` says so afterwards.
Result<HeavyHashKernels> build_heavy_hash(const ClApi& cl, cl_context context, cl_device_id device,
                                          std::string_view name, BuildOptions& build,
                                          std::string_view source = heavy_hash_source());

}  // namespace zelvo::opencl
