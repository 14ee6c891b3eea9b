#include "worker/program_build.hpp"

#include <CL/cl_ext.h>
#include <fmt/format.h>

#include <cctype>
#include <utility>

#include "lib/cl_info.hpp"
#include "logging/log.hpp"

namespace zelvo::opencl {
namespace {

spdlog::logger& log() { return zelvo::log::get(zelvo::log::targets::opencl_worker); }

// Text made only of blanks gives an empty string, which build_program uses to detect a log with
// nothing in it.
std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Puts the device's name in front, so a failure can be told apart when several devices are built.
Error program_failure(std::string_view name, std::string_view why) {
    return Error::msg(fmt::format("{}::Program::create_and_build_from_source failed: {}", name, why));
}

// One build; the error text is the build log, or the status name when there is
// no program or no log.
Result<ClProgram> build_program(const ClApi& cl, cl_context context, cl_device_id device, const std::string& options,
                                std::string_view source) {
    const char* text = source.data();
    const std::size_t length = source.size();
    cl_int status = CL_SUCCESS;
    ClProgram program(cl, cl.clCreateProgramWithSource(context, 1, &text, &length, &status));
    if (status != CL_SUCCESS || !program) return Error::msg(std::string(status_name(status)));
    status = cl.clBuildProgram(program.get(), 1, &device, options.c_str(), nullptr, nullptr);
    if (status == CL_SUCCESS) return program;
    auto build_log = program_build_text(cl, program.get(), device, CL_PROGRAM_BUILD_LOG);
    if (!build_log.ok() || trim(build_log.value).empty()) return Error::msg(std::string(status_name(status)));
    return Error::msg(std::move(build_log.value));
}

}  // namespace

// Makes a macro name from the platform's name, one character for each byte: "My CL-1.2" becomes
// "MY_CL_1_2".
std::string platform_definition(std::string_view platform_name) {
    std::string out;
    out.reserve(platform_name.size());
    for (unsigned char c : platform_name) {
        // The ASCII test turns each byte of a non-ASCII character into '_' whatever the locale.
        // The unsigned loop variable keeps such bytes in the range isalnum accepts.
        out.push_back(std::isalnum(c) && c < 0x80 ? static_cast<char>(std::toupper(c)) : '_');
    }
    return out;
}

bool wants_cl2(std::string_view device_version) {
    // The second whitespace-separated token: "OpenCL 2.0 AMD-APP (3444.0)" -> "2.0".
    std::size_t pos = device_version.find_first_not_of(" \t");
    if (pos == std::string_view::npos) return false;
    pos = device_version.find_first_of(" \t", pos);
    if (pos == std::string_view::npos) return false;
    pos = device_version.find_first_not_of(" \t", pos);
    if (pos == std::string_view::npos) return false;
    // No blank after the token, as in "OpenCL 3.0", gives npos, and the token then runs to the end
    // of the text.
    const auto end = device_version.find_first_of(" \t", pos);
    const auto token = device_version.substr(pos, end == std::string_view::npos ? end : end - pos);
    // The match is exact; "1.2", for example, leaves the language version to the compiler's
    // default.
    return token == "2.0" || token == "2.1" || token == "3.0";
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

Result<DeviceFacts> device_facts(const ClApi& cl, cl_device_id device, std::string_view name) {
    DeviceFacts facts;
    auto version = device_text(cl, device, CL_DEVICE_VERSION);
    if (!version.ok()) return program_failure(name, status_name(version.status));
    facts.version = std::move(version.value);
    auto platform = device_value<cl_platform_id>(cl, device, CL_DEVICE_PLATFORM);
    if (!platform.ok()) return Error::msg(std::string(status_name(platform.status)));
    if (auto platform_name = platform_text(cl, platform.value, CL_PLATFORM_NAME); platform_name.ok())
        facts.platform_name = std::move(platform_name.value);
    if (auto major = device_value<cl_uint>(cl, device, CL_DEVICE_COMPUTE_CAPABILITY_MAJOR_NV); major.ok())
        facts.compute_major = major.value;
    if (auto minor = device_value<cl_uint>(cl, device, CL_DEVICE_COMPUTE_CAPABILITY_MINOR_NV); minor.ok())
        facts.compute_minor = minor.value;
    if (auto amd = device_value<cl_uint>(cl, device, CL_DEVICE_PCIE_ID_AMD); amd.ok()) {
        auto device_name = device_text(cl, device, CL_DEVICE_NAME);
        facts.amd_name = device_name.ok() ? std::move(device_name.value) : std::string("Unknown");
    }
    return facts;
}

BuildOptions kernel_build(const DeviceFacts& device, bool experimental_amd, VendorPaths paths) {
    BuildOptions out;
    out.packed_matrix = experimental_amd || !device.compute_major.has_value();
    if (experimental_amd) out.options += "-D __FORCE_AMD_V_DOT8_U32_U4__=1 ";
    if (out.packed_matrix) out.options += "-D PACKED_MATRIX=1 ";
    out.options += "-cl-mad-enable ";
    out.options += "-cl-finite-math-only ";
    out.options += fmt::format("-D RESULT_SLOTS={} ", kResultSlots);
    if (wants_cl2(device.version)) out.options += "-cl-std=CL2.0 ";
    if (paths == VendorPaths::generic) return out;

    if (device.platform_name) out.definitions += fmt::format("-D{} ", platform_definition(*device.platform_name));
    if (device.compute_major) out.definitions += fmt::format("-D __COMPUTE_MAJOR__={} ", *device.compute_major);
    if (device.compute_minor) out.definitions += fmt::format("-D __COMPUTE_MINOR__={} ", *device.compute_minor);
    if (device.amd_name) {
        // ROCm names a device with its target features ("gfx90a:sramecc+:xnack-"):
        // the processor's name is the part before them, and a colon has no place
        // in a macro name.
        const std::string_view processor = std::string_view(*device.amd_name).substr(0, device.amd_name->find(':'));
        out.definitions += fmt::format("-D OPENCL_PLATFORM_AMD -D __{}__ ", lower_ascii(processor));
    }
    return out;
}

std::string build_description(const BuildOptions& build) {
    const std::string definitions = trim(build.definitions);
    return definitions.empty() ? std::string("the generic build") : "the build with " + definitions;
}

Result<ClProgram> build_kernel_program(const ClApi& cl, cl_context context, cl_device_id device, std::string_view name,
                                       const std::string& options, std::string& definitions, std::string_view source) {
    log().info("Build OpenCL with {}{}", options, definitions);
    auto program = build_program(cl, context, device, options + definitions, source);
    if (program.ok()) return program;
    if (definitions.empty()) return program_failure(name, program.error().display());
    log().warn("Building the kernel with {} failed ({}). Building the plain kernel instead.", trim(definitions),
               program.error().display());
    definitions.clear();
    program = build_program(cl, context, device, options, source);
    if (!program.ok()) return program_failure(name, program.error().display());
    return program;
}

Result<HeavyHashKernels> build_heavy_hash(const ClApi& cl, cl_context context, cl_device_id device,
                                          std::string_view name, BuildOptions& build, std::string_view source) {
    auto program = build_kernel_program(cl, context, device, name, build.options, build.definitions, source);
    if (!program.ok()) return std::move(program).error();

    auto kernel_names = program_text(cl, program->get(), CL_PROGRAM_KERNEL_NAMES);
    log().info("Kernels: {}", kernel_names.ok() ? kernel_names.value : std::string());
    HeavyHashKernels kernels;
    cl_int status = CL_SUCCESS;
    kernels.mining = ClKernel(cl, cl.clCreateKernel(program->get(), "heavy_hash", &status));
    if (status != CL_SUCCESS || !kernels.mining) return Error::msg(fmt::format("{}::Kernel::create failed", name));
    kernels.seed = ClKernel(cl, cl.clCreateKernel(program->get(), "xoshiro_seed", &status));
    if (status != CL_SUCCESS || !kernels.seed) return Error::msg(fmt::format("{}::Kernel::create failed", name));
    // Mining does not depend on the checking entry: without it the worker only
    // lacks the self-check and the benchmark.
    kernels.check = ClKernel(cl, cl.clCreateKernel(program->get(), "heavy_hash_check", &status));
    if (status != CL_SUCCESS || !kernels.check) {
        kernels.check.reset();
        log().warn(
            "{}: no heavy_hash_check kernel ({}); neither the self-check nor the benchmark can run on this "
            "device",
            name, status_name(status));
    }
    return kernels;
}

}  // namespace zelvo::opencl
