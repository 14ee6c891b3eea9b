#include "worker/worker.hpp"

#include <CL/cl_ext.h>
#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "lib/cl_info.hpp"
#include "logging/log.hpp"

namespace zelvo::opencl {
namespace {

spdlog::logger& log() { return zelvo::log::get(zelvo::log::targets::opencl_worker); }

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// A failure inside an operation that has no error result ends the worker thread.
[[noreturn]] void fail(std::string_view what, cl_int status) {
    throw std::runtime_error(fmt::format("{} failed: {}", what, status_name(status)));
}

void check(std::string_view what, cl_int status) {
    if (status != CL_SUCCESS) fail(what, status);
}

// Waits for one event and releases it.
cl_int finish(const ClApi& cl, cl_event event) {
    cl_int status = cl.clWaitForEvents(1, &event);
    const cl_int released = cl.clReleaseEvent(event);
    return status != CL_SUCCESS ? status : released;
}

// Builds the program; the error text is the build log, or the status name when
// there is no program or no log.
Result<cl_program> build_program(const ClApi& cl, cl_context context, cl_device_id device,
                                 const std::string& options) {
    const std::string_view source = heavy_hash_source();
    const char* text = source.data();
    const std::size_t length = source.size();
    cl_int status = CL_SUCCESS;
    cl_program program = cl.clCreateProgramWithSource(context, 1, &text, &length, &status);
    if (status != CL_SUCCESS || program == nullptr) return Error::msg(std::string(status_name(status)));
    status = cl.clBuildProgram(program, 1, &device, options.c_str(), nullptr, nullptr);
    if (status == CL_SUCCESS) return program;
    std::string build_log;
    std::size_t size = 0;
    if (cl.clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) == CL_SUCCESS && size > 0) {
        std::vector<char> raw(size);
        if (cl.clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, raw.data(), nullptr) == CL_SUCCESS)
            build_log.assign(raw.data(), ::strnlen(raw.data(), raw.size()));
    }
    cl.clReleaseProgram(program);
    if (trim(build_log).empty()) build_log = std::string(status_name(status));
    return Error::msg(std::move(build_log));
}

}  // namespace

std::uint64_t workload_nonces(float workload, bool absolute, std::uint32_t compute_units, std::uint64_t local_size) {
    float nonces = workload;
    if (!absolute) {
        const std::uint64_t parallel = static_cast<std::uint64_t>(compute_units) * local_size;
        nonces = workload * static_cast<float>(parallel);
    }
    if (std::isnan(nonces) || nonces <= 0.0f) return 0;
    // 2^64 is the first float past the largest one below it.
    if (nonces >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(nonces);
}

bool uses_packed_matrix(bool experimental_amd, std::string_view /*device_name_lower*/) {
    // The packed layout is what the kernel reads whenever it is built with the
    // packed switch, and it is built so whenever experimental_amd is set: an
    // unpacked upload on any device would make every value wrong.
    return experimental_amd;
}

std::vector<std::uint8_t> matrix_bytes(std::span<const std::uint16_t, 64 * 64> matrix, bool packed) {
    std::vector<std::uint8_t> out;
    if (packed) {
        out.resize(2048);
        for (std::size_t r = 0; r < 64; ++r)
            for (std::size_t k = 0; k < 32; ++k)
                out[r * 32 + k] = static_cast<std::uint8_t>(((matrix[r * 64 + 2 * k] << 4) | matrix[r * 64 + 2 * k + 1]) & 0xFF);
    } else {
        out.resize(4096);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(matrix[i] & 0xFF);
    }
    return out;
}

std::string platform_definition(std::string_view platform_name) {
    std::string out;
    out.reserve(platform_name.size());
    for (unsigned char c : platform_name) {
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
    const auto end = device_version.find_first_of(" \t", pos);
    const auto token = device_version.substr(pos, end == std::string_view::npos ? end : end - pos);
    return token == "2.0" || token == "2.1" || token == "3.0";
}

Result<cl_program> build_kernel_program(const ClApi& cl, cl_context context, cl_device_id device,
                                       std::string_view name, const std::string& options,
                                       const std::string& definitions) {
    const auto failed = [name](std::string_view why) {
        return Error::msg(fmt::format("{}::Program::create_and_build_from_source failed: {}", name, why));
    };
    log().info("Build OpenCL with {}{}", options, definitions);
    auto program = build_program(cl, context, device, options + definitions);
    if (program.ok()) return program;
    if (definitions.empty()) return failed(program.error().display());
    log().warn("Building the kernel with {} failed ({}). Building the plain kernel instead.", trim(definitions),
               program.error().display());
    program = build_program(cl, context, device, options);
    if (!program.ok()) return failed(program.error().display());
    return program;
}

Result<std::unique_ptr<OpenClWorker>> OpenClWorker::create(const WorkerSettings& settings) {
    const ClApi* table = api();
    if (table == nullptr) return Error::msg(std::string(status_name(api_failure().status)));
    const ClApi& cl = *table;
    cl_device_id device = settings.device;
    std::unique_ptr<OpenClWorker> w(new OpenClWorker(cl));
    w->device_ = device;
    w->nonce_gen_ = settings.nonce_gen;

    // 1-3: names, version, extensions.
    const std::string name = device_display_name(cl, device);
    log().info("{}: Using OpenCL", name);
    if (log().should_log(spdlog::level::info)) {
        auto version = device_text(cl, device, CL_DEVICE_VERSION);
        auto extensions = device_text(cl, device, CL_DEVICE_EXTENSIONS);
        log().info("{}: Device supports {} with extensions: {}", name,
                   version.ok() ? version.value : std::string("unkown version"),
                   extensions.ok() ? extensions.value : std::string("NA"));
    }

    // 4-5: work sizes.
    auto group = device_value<std::size_t>(cl, device, CL_DEVICE_MAX_WORK_GROUP_SIZE);
    if (!group.ok()) return Error::msg(std::string(status_name(group.status)));
    w->local_size_ = group.value;
    std::uint32_t compute_units = 0;
    if (!settings.workload_absolute) {
        auto units = device_value<cl_uint>(cl, device, CL_DEVICE_MAX_COMPUTE_UNITS);
        if (!units.ok()) return Error::msg(std::string(status_name(units.status)));
        compute_units = units.value;
    }
    w->workload_nonces_ = workload_nonces(settings.workload, settings.workload_absolute, compute_units, w->local_size_);
    log().info("{}: Chosen workload is {}", name, w->workload_nonces_);

    // 6: context.
    cl_int status = CL_SUCCESS;
    w->context_ = cl.clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
    if (status != CL_SUCCESS || w->context_ == nullptr) {
        w->context_ = nullptr;
        return Error::msg(fmt::format("{}::Context::from_device failed", name));
    }

    // 7: build options.
    std::string options;
    if (settings.experimental_amd) options += "-D __FORCE_AMD_V_DOT8_U32_U4__=1 ";
    options += "-cl-mad-enable ";
    options += "-cl-finite-math-only ";
    auto version = device_text(cl, device, CL_DEVICE_VERSION);
    if (!version.ok())
        return Error::msg(fmt::format("{}::Program::create_and_build_from_source failed: {}", name,
                                      status_name(version.status)));
    if (wants_cl2(version.value)) {
        options += "-cl-std=CL2.0 ";
        log().info("Compiling with OpenCl 2");
    }

    // 8: device definitions, each only when its query answers.
    std::string definitions;
    auto platform = device_value<cl_platform_id>(cl, device, CL_DEVICE_PLATFORM);
    if (!platform.ok()) return Error::msg(std::string(status_name(platform.status)));
    if (auto platform_name = platform_text(cl, platform.value, CL_PLATFORM_NAME); platform_name.ok())
        definitions += fmt::format("-D{} ", platform_definition(platform_name.value));
    if (auto major = device_value<cl_uint>(cl, device, CL_DEVICE_COMPUTE_CAPABILITY_MAJOR_NV); major.ok())
        definitions += fmt::format("-D __COMPUTE_MAJOR__={} ", major.value);
    if (auto minor = device_value<cl_uint>(cl, device, CL_DEVICE_COMPUTE_CAPABILITY_MINOR_NV); minor.ok())
        definitions += fmt::format("-D __COMPUTE_MINOR__={} ", minor.value);
    if (auto amd = device_value<cl_uint>(cl, device, CL_DEVICE_PCIE_ID_AMD); amd.ok()) {
        auto device_name = device_text(cl, device, CL_DEVICE_NAME);
        definitions += fmt::format("-D OPENCL_PLATFORM_AMD -D __{}__ ",
                                   lower(device_name.ok() ? device_name.value : std::string("Unknown")));
    }

    // 9-11: program, with one retry without the device definitions.
    auto program = build_kernel_program(cl, w->context_, device, name, options, definitions);
    if (!program.ok()) return std::move(program).error();
    struct ProgramGuard {
        const ClApi& cl;
        cl_program program;
        ~ProgramGuard() { cl.clReleaseProgram(program); }
    } program_guard{cl, program.value()};

    // 12: kernel.
    std::size_t names_size = 0;
    std::string kernel_names;
    if (cl.clGetProgramInfo(program.value(), CL_PROGRAM_KERNEL_NAMES, 0, nullptr, &names_size) == CL_SUCCESS) {
        std::vector<char> raw(names_size);
        if (cl.clGetProgramInfo(program.value(), CL_PROGRAM_KERNEL_NAMES, names_size, raw.data(), nullptr) ==
            CL_SUCCESS)
            kernel_names.assign(raw.data(), ::strnlen(raw.data(), raw.size()));
    }
    log().info("Kernels: {}", kernel_names);
    w->kernel_ = cl.clCreateKernel(program.value(), "heavy_hash", &status);
    if (status != CL_SUCCESS || w->kernel_ == nullptr) {
        w->kernel_ = nullptr;
        return Error::msg(fmt::format("{}::Kernel::create failed", name));
    }

    // 13: queue.
    const cl_queue_properties properties[] = {CL_QUEUE_PROPERTIES, CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE, 0};
    w->queue_ = cl.clCreateCommandQueueWithProperties(w->context_, device, properties, &status);
    if (status != CL_SUCCESS || w->queue_ == nullptr) {
        w->queue_ = nullptr;
        return Error::msg(fmt::format("{}::CommandQueue::create_with_properties failed", name));
    }
    auto dims = device_value<cl_uint>(cl, device, CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS);
    if (!dims.ok()) return Error::msg(fmt::format("{}::CommandQueue::create_with_properties failed", name));
    w->max_work_item_dims_ = dims.value;

    // 14: buffers.
    const auto buffer = [&](cl_mem& out, cl_mem_flags flags, std::size_t size) -> cl_int {
        cl_int made = CL_SUCCESS;
        out = cl.clCreateBuffer(w->context_, flags, size, nullptr, &made);
        if (made != CL_SUCCESS) out = nullptr;
        return made;
    };
    const auto allocation_failed = [](cl_int why) {
        return Error::msg(fmt::format("Buffer allocation failed: {}", status_name(why)));
    };
    for (auto [slot, flags, size] : {std::tuple{&w->final_nonce_, CL_MEM_READ_WRITE, std::size_t{16}},
                                     std::tuple{&w->final_hash_, CL_MEM_WRITE_ONLY, std::size_t{32}},
                                     std::tuple{&w->hash_header_, CL_MEM_READ_ONLY, std::size_t{72}},
                                     std::tuple{&w->matrix_, CL_MEM_READ_ONLY, std::size_t{4096}},
                                     std::tuple{&w->target_, CL_MEM_READ_ONLY, std::size_t{32}}}) {
        if (cl_int made = buffer(*slot, flags, size); made != CL_SUCCESS) return allocation_failed(made);
    }

    // 15: random state.
    if (settings.nonce_gen == NonceGenMode::lean) {
        log().info("Using lean nonce-generation");
        if (cl_int made = buffer(w->random_state_, CL_MEM_READ_WRITE, 8); made != CL_SUCCESS)
            return allocation_failed(made);
        try {
            w->write_lean_base();
        } catch (const std::exception& e) {
            return Error::msg(e.what());
        }
    } else {
        log().info("Using xoshiro for nonce-generation");
        const std::uint64_t n = w->workload_nonces_;
        // 32 bytes a work item; a count whose size overflows cannot be allocated either.
        const std::size_t bytes = n > std::numeric_limits<std::size_t>::max() / 32 ? 0 : static_cast<std::size_t>(n) * 32;
        cl_int made = bytes == 0 && n != 0 ? CL_INVALID_BUFFER_SIZE : buffer(w->random_state_, CL_MEM_READ_WRITE, bytes);
        if (made != CL_SUCCESS) return allocation_failed(made);

        std::vector<std::uint64_t> states(static_cast<std::size_t>(n) * 4);
        Xoshiro256 generator;
        std::array<std::uint8_t, 32> seed{};
        thread_rng().fill(seed.data(), seed.size());
        for (int i = 0; i < 4; ++i) {
            std::uint64_t word = 0;
            for (int b = 0; b < 8; ++b) word |= static_cast<std::uint64_t>(seed[8 * i + b]) << (8 * b);
            generator.s[i] = word;
        }
        for (std::uint64_t k = 0; k < n; ++k) {
            generator.long_jump();
            std::memcpy(&states[k * 4], generator.s.data(), 32);
        }
        log().info("{}: Generating initial seed. This may take some time.", name);

        cl_event event = nullptr;
        void* mapped = cl.clEnqueueMapBuffer(w->queue_, w->random_state_, CL_TRUE, CL_MAP_WRITE, 0, bytes, 0, nullptr,
                                             &event, &status);
        if (status != CL_SUCCESS) return Error::msg(std::string(status_name(status)));
        if (cl_int waited = finish(cl, event); waited != CL_SUCCESS) return Error::msg(std::string(status_name(waited)));
        if (mapped == nullptr)
            return Error::msg(fmt::format(
                "{}::could not load random state vector to memory. Consider changing random or lowering workload", name));
        std::memcpy(mapped, states.data(), bytes);
        status = cl.clEnqueueUnmapMemObject(w->queue_, w->random_state_, mapped, 0, nullptr, &event);
        if (status != CL_SUCCESS) return Error::msg(std::string(status_name(status)));
        if (cl_int waited = finish(cl, event); waited != CL_SUCCESS) return Error::msg(std::string(status_name(waited)));
        log().info("{}: Done generating initial seed", name);
    }

    // 16
    w->packed_matrix_ = uses_packed_matrix(settings.experimental_amd, lower(name));
    return w;
}

OpenClWorker::~OpenClWorker() {
    if (context_) cl_.clReleaseContext(context_);
    if (kernel_) cl_.clReleaseKernel(kernel_);
    if (queue_) cl_.clReleaseCommandQueue(queue_);
    for (cl_mem buffer : {random_state_, final_nonce_, final_hash_, hash_header_, matrix_, target_}) {
        if (buffer) cl_.clReleaseMemObject(buffer);
    }
    for (cl_event event : pending_events_) cl_.clReleaseEvent(event);
}

std::string OpenClWorker::device_name() {
    auto name = device_text(cl_, device_, CL_DEVICE_NAME);
    return name.ok() ? name.value : std::string("Unknown Device");
}

void OpenClWorker::write_blocking(cl_mem buffer, const void* data, std::size_t size, cl_event* keep) {
    cl_event event = nullptr;
    check("clEnqueueWriteBuffer", cl_.clEnqueueWriteBuffer(queue_, buffer, CL_TRUE, 0, size, data, 0, nullptr, &event));
    if (keep != nullptr) {
        *keep = event;
        return;
    }
    check("clWaitForEvents", finish(cl_, event));
}

void OpenClWorker::write_lean_base() {
    const std::uint64_t base = thread_rng().next_u64();
    write_blocking(random_state_, &base, sizeof(base), nullptr);
}

void OpenClWorker::upload_job(std::span<const std::uint64_t, 9> header, std::span<const std::uint16_t, 64 * 64> matrix,
                              const std::array<std::uint64_t, 4>& target) {
    const auto bytes = matrix_bytes(matrix, packed_matrix_);
    const std::array<std::uint64_t, 2> zero{};
    write_blocking(final_nonce_, zero.data(), sizeof(zero), nullptr);
    write_blocking(hash_header_, header.data(), header.size_bytes(), nullptr);
    write_blocking(matrix_, bytes.data(), bytes.size(), nullptr);
    cl_event last = nullptr;
    write_blocking(target_, target.data(), sizeof(target), &last);
    for (cl_event event : pending_events_) cl_.clReleaseEvent(event);
    pending_events_.assign(1, last);
}

void OpenClWorker::run_batch(const std::vector<std::uint64_t>* /*nonces*/, std::uint64_t nonce_mask,
                             std::uint64_t nonce_fixed) {
    if (nonce_gen_ == NonceGenMode::lean) write_lean_base();

    cl_uint arguments = 0;
    check("clGetKernelInfo", cl_.clGetKernelInfo(kernel_, CL_KERNEL_NUM_ARGS, sizeof(arguments), &arguments, nullptr));
    if (arguments != 10) throw std::runtime_error(fmt::format("heavy_hash takes {} arguments, not 10", arguments));
    const cl_ulong local_size = local_size_;
    const std::uint8_t mode = static_cast<std::uint8_t>(nonce_gen_);
    check("clSetKernelArg", cl_.clSetKernelArg(kernel_, 0, sizeof(cl_ulong), &local_size));
    check("clSetKernelArg", cl_.clSetKernelArg(kernel_, 1, sizeof(cl_ulong), &nonce_mask));
    check("clSetKernelArg", cl_.clSetKernelArg(kernel_, 2, sizeof(cl_ulong), &nonce_fixed));
    check("clSetKernelArg", cl_.clSetKernelArg(kernel_, 3, sizeof(cl_mem), &hash_header_));
    check("clSetKernelArg", cl_.clSetKernelArg(kernel_, 4, sizeof(cl_mem), &matrix_));
    check("clSetKernelArg", cl_.clSetKernelArg(kernel_, 5, sizeof(cl_mem), &target_));
    check("clSetKernelArg", cl_.clSetKernelArg(kernel_, 6, sizeof(mode), &mode));
    check("clSetKernelArg", cl_.clSetKernelArg(kernel_, 7, sizeof(cl_mem), &random_state_));
    check("clSetKernelArg", cl_.clSetKernelArg(kernel_, 8, sizeof(cl_mem), &final_nonce_));
    check("clSetKernelArg", cl_.clSetKernelArg(kernel_, 9, sizeof(cl_mem), &final_hash_));

    if (max_work_item_dims_ < 1) throw std::runtime_error("the device reports no work-item dimension");
    const std::size_t global = static_cast<std::size_t>(workload_nonces_);
    cl_event event = nullptr;
    check("clEnqueueNDRangeKernel",
          cl_.clEnqueueNDRangeKernel(queue_, kernel_, 1, nullptr, &global, nullptr,
                                     static_cast<cl_uint>(pending_events_.size()),
                                     pending_events_.empty() ? nullptr : pending_events_.data(), &event));
    check("clWaitForEvents", finish(cl_, event));
}

plugin::PluginErrorPtr OpenClWorker::wait_idle() {
    cl_int status = CL_SUCCESS;
    if (!pending_events_.empty())
        status = cl_.clWaitForEvents(static_cast<cl_uint>(pending_events_.size()), pending_events_.data());
    for (cl_event event : pending_events_) cl_.clReleaseEvent(event);
    pending_events_.clear();
    if (status != CL_SUCCESS) return std::make_unique<plugin::MessageError>(fmt::format("waiting error code {}", status));
    return nullptr;
}

plugin::PluginErrorPtr OpenClWorker::read_results(std::span<std::uint64_t> out) {
    // The result buffer holds two words.
    const std::size_t words = out.size() < 2 ? out.size() : 2;
    if (words == 0) return nullptr;
    cl_event event = nullptr;
    cl_int status =
        cl_.clEnqueueReadBuffer(queue_, final_nonce_, CL_TRUE, 0, words * 8, out.data(), 0, nullptr, &event);
    if (status == CL_SUCCESS) status = cl_.clReleaseEvent(event);
    if (status != CL_SUCCESS)
        return std::make_unique<plugin::MessageError>(fmt::format("reading the result failed: {}", status_name(status)));
    return nullptr;
}

std::vector<std::uint64_t> OpenClWorker::read_random_state() {
    const std::size_t words = nonce_gen_ == NonceGenMode::lean ? 1 : static_cast<std::size_t>(workload_nonces_) * 4;
    std::vector<std::uint64_t> out(words);
    cl_event event = nullptr;
    check("clEnqueueReadBuffer",
          cl_.clEnqueueReadBuffer(queue_, random_state_, CL_TRUE, 0, words * 8, out.data(), 0, nullptr, &event));
    check("clReleaseEvent", cl_.clReleaseEvent(event));
    return out;
}

}  // namespace zelvo::opencl
