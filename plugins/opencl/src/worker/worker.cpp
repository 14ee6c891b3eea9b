#include "worker/worker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "lib/cl_info.hpp"
#include "logging/log.hpp"
#include "worker/commands.hpp"
#include "worker/program_build.hpp"
#include "worker/random_state.hpp"

namespace zelvo::opencl {
namespace {

spdlog::logger& log() { return zelvo::log::get(zelvo::log::targets::opencl_worker); }

// A blocking read of `size` bytes at `offset`; the status.
cl_int read_blocking(const ClApi& cl, cl_command_queue queue, cl_mem buffer, std::size_t offset, std::size_t size,
                     void* out) {
    cl_event event = nullptr;
    cl_int status = cl.clEnqueueReadBuffer(queue, buffer, CL_TRUE, offset, size, out, 0, nullptr, &event);
    ClEvent read(cl, event);
    const cl_int released = read.reset();
    return status != CL_SUCCESS ? status : released;
}

}  // namespace

std::uint64_t workload_nonces(float workload, bool absolute, std::uint32_t compute_units, std::uint64_t local_size) {
    float nonces = workload;
    if (!absolute) {
        // Widened before multiplying, so the product is formed in 64 bits. For example, 36 units
        // with groups of 256 give 9216, and a workload of 512 then gives 4718592 nonces.
        const std::uint64_t parallel = static_cast<std::uint64_t>(compute_units) * local_size;
        nonces = workload * static_cast<float>(parallel);
    }
    // NaN compares false with everything and needs its own test. These checks keep the cast at the
    // end in range, since converting NaN or an out-of-range float to an integer is undefined.
    if (std::isnan(nonces) || nonces <= 0.0f) return 0;
    // 2^64 is the first float past the largest one below it.
    if (nonces >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(nonces);
}

LaunchSizer::Limits time_sized_limits(std::uint32_t compute_units, std::uint64_t local_size, bool xoshiro,
                                      std::uint64_t max_alloc) {
    LaunchSizer::Limits limits;
    limits.step = std::max<std::uint64_t>(local_size, 1);
    limits.minimum = std::max<std::uint64_t>(compute_units, 1) * limits.step;
    limits.maximum = workload_nonces(kDefaultWorkload, false, compute_units, local_size);
    // A work item's index is a 32-bit signed number in the kernel.
    limits.maximum = std::min<std::uint64_t>(limits.maximum, std::uint64_t{1} << 30);
    if (xoshiro && max_alloc >= 32) limits.maximum = std::min(limits.maximum, max_alloc / 32);
    return limits;
}

std::vector<std::uint8_t> matrix_bytes(std::span<const std::uint16_t, 64 * 64> matrix, bool packed) {
    std::vector<std::uint8_t> out;
    if (packed) {
        out.resize(2048);
        // Each row of 64 entries becomes 32 bytes, the even column in the high four bits and the
        // odd one in the low four: entries 0xA and 0x3 give 0xA3. Entries must be below 16,
        // because a larger odd one would spill into its neighbour's bits.
        for (std::size_t r = 0; r < 64; ++r)
            for (std::size_t k = 0; k < 32; ++k)
                out[r * 32 + k] = static_cast<std::uint8_t>(((matrix[r * 64 + 2 * k] << 4) | matrix[r * 64 + 2 * k + 1]) & 0xFF);
    } else {
        out.resize(4096);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(matrix[i] & 0xFF);
    }
    return out;
}

plugin::RunResults results_of(std::uint32_t winners, std::span<const std::uint64_t> slots) {
    plugin::RunResults out;
    const std::size_t kept = std::min<std::size_t>({winners, slots.size(), kResultSlots});
    out.nonces.assign(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(kept));
    out.beyond_room = winners - kept;
    return out;
}

// ---- construction ----------------------------------------------------------------

Result<std::unique_ptr<OpenClWorker>> OpenClWorker::create(const WorkerSettings& settings) {
    const ClApi* cl = api();
    if (cl == nullptr) return status_error(api_failure().status);
    std::unique_ptr<OpenClWorker> w(new OpenClWorker(*cl, settings));
    w->name_ = device_display_name(*cl, settings.device);
    if (w->label_.empty()) w->label_ = w->name_;
    log().info("{}: Using OpenCL", w->name_);
    w->log_device_support();
    if (auto done = w->choose_workload(settings); !done.ok()) return std::move(done).error();
    if (auto done = w->create_context(); !done.ok()) return std::move(done).error();
    if (auto done = w->build_kernel(settings); !done.ok()) return std::move(done).error();
    if (auto done = w->create_queue(); !done.ok()) return std::move(done).error();
    if (auto done = w->create_buffers(); !done.ok()) return std::move(done).error();
    if (auto done = w->create_random_state(); !done.ok()) return std::move(done).error();
    return w;
}

void OpenClWorker::log_device_support() const {
    if (!log().should_log(spdlog::level::info)) return;
    auto version = device_text(cl_, device_, CL_DEVICE_VERSION);
    auto extensions = device_text(cl_, device_, CL_DEVICE_EXTENSIONS);
    log().info("{}: Device supports {} with extensions: {}", name_,
               version.ok() ? version.value : std::string("unkown version"),
               extensions.ok() ? extensions.value : std::string("NA"));
}

Result<void> OpenClWorker::choose_workload(const WorkerSettings& settings) {
    auto group = device_value<std::size_t>(cl_, device_, CL_DEVICE_MAX_WORK_GROUP_SIZE);
    if (!group.ok()) return status_error(group.status);
    local_size_ = group.value;
    std::uint32_t compute_units = 0;
    if (settings.sized_by_time || !settings.workload_absolute) {
        auto units = device_value<cl_uint>(cl_, device_, CL_DEVICE_MAX_COMPUTE_UNITS);
        if (!units.ok()) return status_error(units.status);
        compute_units = units.value;
    }
    if (!settings.sized_by_time) {
        fixed_launch_ = workload_nonces(settings.workload, settings.workload_absolute, compute_units, local_size_);
        log().info("{}: Chosen workload is {}", name_, fixed_launch_);
        return {};
    }
    auto max_alloc = device_value<cl_ulong>(cl_, device_, CL_DEVICE_MAX_MEM_ALLOC_SIZE);
    sizer_.emplace(time_sized_limits(compute_units, local_size_, nonce_gen_ == NonceGenMode::xoshiro,
                                     max_alloc.ok() ? max_alloc.value : 0));
    log().info("{}: Workload sized by time: launches of about {} ms, {} to {} nonces", name_,
               LaunchSizer::kTarget.count(), sizer_->limits().minimum, sizer_->limits().maximum);
    return {};
}

Result<void> OpenClWorker::create_context() {
    cl_int status = CL_SUCCESS;
    context_ = ClContext(cl_, cl_.clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &status));
    if (status != CL_SUCCESS || !context_) return Error::msg(fmt::format("{}::Context::from_device failed", name_));
    return {};
}

std::string_view OpenClWorker::kernel_source() const noexcept {
    return kernel_source_.empty() ? heavy_hash_source() : std::string_view(kernel_source_);
}

Result<HeavyHashKernels> OpenClWorker::build(BuildOptions& build) {
    return build_heavy_hash(cl_, context_.get(), device_, name_, build, kernel_source());
}

Result<void> OpenClWorker::build_kernel(const WorkerSettings& settings) {
    if (settings.facts) {
        facts_ = *settings.facts;
    } else {
        auto facts = device_facts(cl_, device_, name_);
        if (!facts.ok()) return std::move(facts).error();
        facts_ = std::move(facts).value();
    }
    if (wants_cl2(facts_.version)) log().info("Compiling with OpenCl 2");
    build_ = kernel_build(facts_, experimental_amd_);
    auto kernels = build(build_);
    if (!kernels.ok()) return std::move(kernels).error();
    kernel_ = std::move(kernels->mining);
    check_kernel_ = std::move(kernels->check);
    seed_kernel_ = std::move(kernels->seed);
    return {};
}

plugin::PluginErrorPtr OpenClWorker::use_generic_build() {
    if (build_.definitions.empty())
        return std::make_unique<plugin::MessageError>("its kernel has no vendor paths to leave out");
    BuildOptions generic = kernel_build(facts_, experimental_amd_, VendorPaths::generic);
    auto kernels = build(generic);
    if (!kernels.ok()) return std::make_unique<plugin::MessageError>(kernels.error().display());
    build_ = std::move(generic);
    kernel_ = std::move(kernels->mining);
    check_kernel_ = std::move(kernels->check);
    seed_kernel_ = std::move(kernels->seed);
    return nullptr;
}

Result<void> OpenClWorker::create_queue() {
    const auto failed = [this] {
        return Error::msg(fmt::format("{}::CommandQueue::create_with_properties failed", name_));
    };
    const cl_queue_properties properties[] = {CL_QUEUE_PROPERTIES, CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE, 0};
    cl_int status = CL_SUCCESS;
    queue_ = ClQueue(cl_, cl_.clCreateCommandQueueWithProperties(context_.get(), device_, properties, &status));
    if (status != CL_SUCCESS || !queue_) return failed();
    auto dims = device_value<cl_uint>(cl_, device_, CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS);
    if (!dims.ok()) return failed();
    max_work_item_dims_ = dims.value;
    return {};
}

Result<void> OpenClWorker::create_buffers() {
    const std::size_t results = 8 * (1 + std::size_t{kResultSlots});
    for (auto [slot, flags, size] : {std::tuple{&final_nonce_, CL_MEM_READ_WRITE, results},
                                     std::tuple{&final_hash_, CL_MEM_WRITE_ONLY, std::size_t{32}},
                                     std::tuple{&hash_header_, CL_MEM_READ_ONLY, std::size_t{72}},
                                     std::tuple{&matrix_, CL_MEM_READ_ONLY, std::size_t{4096}},
                                     std::tuple{&target_, CL_MEM_READ_ONLY, std::size_t{32}},
                                     std::tuple{&check_value_, CL_MEM_READ_WRITE, std::size_t{32}}}) {
        auto buffer = create_buffer(cl_, context_.get(), flags, size);
        if (!buffer.ok()) return std::move(buffer).error();
        *slot = std::move(buffer).value();
    }
    return {};
}

Result<void> OpenClWorker::create_random_state() {
    const bool xoshiro = nonce_gen_ == NonceGenMode::xoshiro;
    log().info(xoshiro ? "Using xoshiro for nonce-generation" : "Using lean nonce-generation");
    const std::uint64_t states = xoshiro ? next_launch() : 0;
    auto buffer = make_random_state(cl_, context_.get(), queue_.get(), nonce_gen_, states, seed_kernel_.get(), name_);
    if (!buffer.ok()) return std::move(buffer).error();
    random_state_ = std::move(buffer).value();
    random_states_ = states;
    return {};
}

// ---- mining ------------------------------------------------------------------------

std::string OpenClWorker::device_name() {
    auto name = device_text(cl_, device_, CL_DEVICE_NAME);
    return name.ok() ? name.value : std::string("Unknown Device");
}

void OpenClWorker::upload_job(std::span<const std::uint64_t, 9> header, std::span<const std::uint16_t, 64 * 64> matrix,
                              const std::array<std::uint64_t, 4>& target) {
    const auto bytes = matrix_bytes(matrix, build_.packed_matrix);
    const std::uint64_t no_winners = 0;
    write_blocking(cl_, queue_.get(), final_nonce_.get(), &no_winners, sizeof(no_winners));
    write_blocking(cl_, queue_.get(), hash_header_.get(), header.data(), header.size_bytes());
    write_blocking(cl_, queue_.get(), matrix_.get(), bytes.data(), bytes.size());
    pending_event_ = write_kept(cl_, queue_.get(), target_.get(), target.data(), sizeof(target));
}

bool OpenClWorker::grow_random_state(std::uint64_t nonces) {
    if (nonce_gen_ != NonceGenMode::xoshiro || nonces <= random_states_) return true;
    auto buffer = make_random_state(cl_, context_.get(), queue_.get(), nonce_gen_, nonces, seed_kernel_.get(), name_);
    if (!buffer.ok()) {
        log().warn("Device {}: no room for {} xoshiro states ({}); launches stay at {} nonces", label_, nonces,
                   buffer.error().display(), random_states_);
        return false;
    }
    random_state_ = std::move(buffer).value();
    random_states_ = nonces;
    return true;
}

void OpenClWorker::run_batch(const std::vector<std::uint64_t>* /*nonces*/, std::uint64_t nonce_mask,
                             std::uint64_t nonce_fixed) {
    if (sizer_ && !grow_random_state(sizer_->size())) sizer_->cap(random_states_);
    const std::uint64_t nonces = next_launch();
    const auto start = std::chrono::steady_clock::now();
    launch(nonces, nonce_mask, nonce_fixed);
    last_launch_time_ = std::chrono::steady_clock::now() - start;
    last_launch_ = nonces;
    if (sizer_) record_launch(last_launch_time_);
}

void OpenClWorker::record_launch(std::chrono::nanoseconds took) {
    const auto ms = [](std::chrono::nanoseconds t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
    };
    const std::uint64_t before = sizer_->size();
    switch (sizer_->record(took)) {
        case LaunchSizer::Change::none: break;
        case LaunchSizer::Change::resized:
            log().debug("Device {}: {} nonces took {} ms; trying {}", label_, before, ms(took), sizer_->size());
            break;
        case LaunchSizer::Change::settled:
            log().info("Device {}: workload {} nonces, {} ms a launch", label_, sizer_->size(),
                       ms(sizer_->settled_time()));
            break;
        case LaunchSizer::Change::drifted:
            log().info("Device {}: launches of {} nonces now take {} ms; sizing them again", label_, before, ms(took));
            break;
    }
}

void OpenClWorker::launch(std::uint64_t nonces, std::uint64_t nonce_mask, std::uint64_t nonce_fixed) {
    if (nonce_gen_ == NonceGenMode::lean) write_lean_base(cl_, queue_.get(), random_state_.get());

    const cl_kernel kernel = kernel_.get();
    cl_uint arguments = 0;
    check("clGetKernelInfo", cl_.clGetKernelInfo(kernel, CL_KERNEL_NUM_ARGS, sizeof(arguments), &arguments, nullptr));
    if (arguments != 10) throw std::runtime_error(fmt::format("heavy_hash takes {} arguments, not 10", arguments));
    const cl_ulong local_size = local_size_;
    const std::uint8_t mode = static_cast<std::uint8_t>(nonce_gen_);
    check("clSetKernelArg", cl_.clSetKernelArg(kernel, 0, sizeof(cl_ulong), &local_size));
    check("clSetKernelArg", cl_.clSetKernelArg(kernel, 1, sizeof(cl_ulong), &nonce_mask));
    check("clSetKernelArg", cl_.clSetKernelArg(kernel, 2, sizeof(cl_ulong), &nonce_fixed));
    check("clSetKernelArg", cl_.clSetKernelArg(kernel, 3, sizeof(cl_mem), hash_header_.address()));
    check("clSetKernelArg", cl_.clSetKernelArg(kernel, 4, sizeof(cl_mem), matrix_.address()));
    check("clSetKernelArg", cl_.clSetKernelArg(kernel, 5, sizeof(cl_mem), target_.address()));
    check("clSetKernelArg", cl_.clSetKernelArg(kernel, 6, sizeof(mode), &mode));
    check("clSetKernelArg", cl_.clSetKernelArg(kernel, 7, sizeof(cl_mem), random_state_.address()));
    check("clSetKernelArg", cl_.clSetKernelArg(kernel, 8, sizeof(cl_mem), final_nonce_.address()));
    check("clSetKernelArg", cl_.clSetKernelArg(kernel, 9, sizeof(cl_mem), final_hash_.address()));

    if (max_work_item_dims_ < 1) throw std::runtime_error("the device reports no work-item dimension");
    run_kernel(cl_, queue_.get(), kernel, static_cast<std::size_t>(nonces), nullptr,
               pending_event_ ? pending_event_.address() : nullptr);
}

plugin::PluginErrorPtr OpenClWorker::wait_idle() {
    cl_int status = CL_SUCCESS;
    // Only the last upload can still be pending here, since run_batch waits for its own launch.
    if (pending_event_) status = cl_.clWaitForEvents(1, pending_event_.address());
    pending_event_.reset();  // spent either way; upload_job makes the next one
    if (status != CL_SUCCESS) return std::make_unique<plugin::MessageError>(fmt::format("waiting error code {}", status));
    return nullptr;
}

plugin::PluginErrorPtr OpenClWorker::read_results(plugin::RunResults& out) {
    const auto failed = [](cl_int status) {
        return std::make_unique<plugin::MessageError>(fmt::format("reading the result failed: {}", status_name(status)));
    };
    // The count first: most launches find nothing, and then one 8-byte read is all.
    std::uint64_t head = 0;
    if (cl_int status = read_blocking(cl_, queue_.get(), final_nonce_.get(), 0, sizeof(head), &head);
        status != CL_SUCCESS)
        return failed(status);
    std::uint32_t winners = 0;
    std::memcpy(&winners, &head, sizeof(winners));  // the low half on the device's (little-endian) side
    std::vector<std::uint64_t> slots(std::min<std::size_t>(winners, kResultSlots));
    if (!slots.empty()) {
        if (cl_int status = read_blocking(cl_, queue_.get(), final_nonce_.get(), 8, slots.size() * 8, slots.data());
            status != CL_SUCCESS)
            return failed(status);
    }
    out = results_of(winners, slots);
    return nullptr;
}

// ---- benchmark ---------------------------------------------------------------------

plugin::PluginErrorPtr OpenClWorker::run_check(std::uint64_t base, std::uint64_t count,
                                               std::array<std::uint64_t, 4>& value) {
    value = {};
    if (!check_kernel_) return std::make_unique<plugin::MessageError>("no benchmark support");
    if (count == 0) return nullptr;
    // Work groups of one fixed size, whatever the count: a processor runtime (PoCL)
    // compiles the kernel anew for every work-group size it meets, which would land
    // in the measured time. 256 fits the registers of this kernel on every GPU; the
    // kernel leaves the indices from count on alone.
    const std::uint64_t local = std::clamp<std::uint64_t>(local_size_, 1, 256);
    if (count > std::numeric_limits<std::size_t>::max() - (local - 1))
        return std::make_unique<plugin::MessageError>(fmt::format("{} nonces do not fit one launch", count));
    const std::size_t group = static_cast<std::size_t>(local);
    const std::size_t global = static_cast<std::size_t>((count + local - 1) / local * local);
    try {
        write_blocking(cl_, queue_.get(), check_value_.get(), value.data(), sizeof(value));
        const cl_kernel kernel = check_kernel_.get();
        check("clSetKernelArg", cl_.clSetKernelArg(kernel, 0, sizeof(cl_ulong), &base));
        check("clSetKernelArg", cl_.clSetKernelArg(kernel, 1, sizeof(cl_ulong), &count));
        check("clSetKernelArg", cl_.clSetKernelArg(kernel, 2, sizeof(cl_mem), hash_header_.address()));
        check("clSetKernelArg", cl_.clSetKernelArg(kernel, 3, sizeof(cl_mem), matrix_.address()));
        check("clSetKernelArg", cl_.clSetKernelArg(kernel, 4, sizeof(cl_mem), check_value_.address()));
        run_kernel(cl_, queue_.get(), kernel, global, &group);
        check("clEnqueueReadBuffer",
              read_blocking(cl_, queue_.get(), check_value_.get(), 0, sizeof(value), value.data()));
    } catch (const std::exception& e) {
        value = {};
        return std::make_unique<plugin::MessageError>(e.what());
    }
    return nullptr;
}

std::vector<std::uint64_t> OpenClWorker::read_random_state() {
    const std::size_t words = nonce_gen_ == NonceGenMode::lean ? 1 : static_cast<std::size_t>(random_states_) * 4;
    std::vector<std::uint64_t> out(words);
    check("clEnqueueReadBuffer", read_blocking(cl_, queue_.get(), random_state_.get(), 0, words * 8, out.data()));
    return out;
}

void OpenClWorker::reseed(const std::array<std::uint32_t, 8>& key) {
    if (nonce_gen_ != NonceGenMode::xoshiro) throw std::logic_error("only xoshiro states are seeded");
    seed_xoshiro_states(cl_, queue_.get(), seed_kernel_.get(), random_state_.get(), random_states_, key);
}

}  // namespace zelvo::opencl
