// OpenClWorker: mines on one OpenCL device with the heavy_hash kernel.
//
// Built, used and destroyed on one host thread. Every command it enqueues is
// waited for before the operation returns, so the out-of-order queue never runs
// two of them at once.
//
// Launch size: a given workload fixes it; without one the worker sizes its
// launches by time (launch_size.hpp), between one work group per compute unit and
// the default ratio of 512.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "lib/cl_objects.hpp"
#include "worker/launch_size.hpp"
#include "worker/nonce_gen.hpp"
#include "worker/program_build.hpp"
#include "zelvo/plugin.hpp"

namespace zelvo::opencl {

// The default workload ratio: also the largest launch the time-sized launches take.
inline constexpr float kDefaultWorkload = 512.0f;

// Nonces per launch from the factory's workload: the workload itself when
// absolute, else the workload times compute units times the maximum work-group
// size (32-bit float arithmetic). Truncated toward zero; NaN and negatives give
// 0, values from 2^64 on give 2^64 - 1.
std::uint64_t workload_nonces(float workload, bool absolute, std::uint32_t compute_units, std::uint64_t local_size);

// The bounds of the time-sized launches: one work group per compute unit up to
// the default ratio, in whole work groups, and no more xoshiro states than one
// buffer of the device can hold (`max_alloc` bytes, 32 a state).
LaunchSizer::Limits time_sized_limits(std::uint32_t compute_units, std::uint64_t local_size, bool xoshiro,
                                      std::uint64_t max_alloc);

// The matrix bytes as the kernel reads them: 2048 packed or 4096 unpacked.
std::vector<std::uint8_t> matrix_bytes(std::span<const std::uint16_t, 64 * 64> matrix, bool packed);

// What a launch found, from the result buffer's words: word 0's low 32 bits count
// the winners, words 1 on hold the first of their nonces (kResultSlots at most).
plugin::RunResults results_of(std::uint32_t winners, std::span<const std::uint64_t> slots);

struct WorkerSettings {
    cl_device_id device = nullptr;
    float workload = kDefaultWorkload;
    bool workload_absolute = false;
    bool experimental_amd = false;
    NonceGenMode nonce_gen = NonceGenMode::lean;
    // No workload given: launches sized by time (`workload` is then ignored).
    bool sized_by_time = false;
    // The factory's label ("#0 name"), for the lines a user looks for.
    std::string label;
    // Another kernel text than the library's (tests).
    std::string kernel_source;
    // The build as for a device with these answers (tests: another kind of device's
    // switches and layout on this one).
    std::optional<DeviceFacts> facts;
};

class OpenClWorker final : public plugin::DeviceWorker {
public:
    // The ready worker, or the failure text.
    static Result<std::unique_ptr<OpenClWorker>> create(const WorkerSettings& settings);
    ~OpenClWorker() override = default;
    OpenClWorker(const OpenClWorker&) = delete;
    OpenClWorker& operator=(const OpenClWorker&) = delete;

    std::string device_name() override;
    void upload_job(std::span<const std::uint64_t, 9> header, std::span<const std::uint16_t, 64 * 64> matrix,
                    const std::array<std::uint64_t, 4>& target) override;
    void run_batch(const std::vector<std::uint64_t>* nonces, std::uint64_t nonce_mask,
                   std::uint64_t nonce_fixed) override;
    plugin::PluginErrorPtr wait_idle() override;
    // Before the first launch the largest one: the self-check and the benchmark
    // take their checks up to it.
    std::uint64_t batch_size() override {
        if (last_launch_ != 0) return last_launch_;
        return sizer_ ? sizer_->limits().maximum : fixed_launch_;
    }
    plugin::PluginErrorPtr read_results(plugin::RunResults& out) override;
    bool has_check() override { return static_cast<bool>(check_kernel_); }
    plugin::PluginErrorPtr run_check(std::uint64_t base, std::uint64_t count,
                                     std::array<std::uint64_t, 4>& value) override;
    std::string build_name() override { return build_description(build_); }
    plugin::PluginErrorPtr use_generic_build() override;

    // The device's random_state buffer as 64-bit words (tests and diagnostics).
    std::vector<std::uint64_t> read_random_state();
    // Refills the xoshiro states from `key` (tests: the states are then known).
    void reseed(const std::array<std::uint32_t, 8>& key);
    // The matrix layout of the build it runs (the generic build keeps it).
    bool packed_matrix() const noexcept { return build_.packed_matrix; }
    // The time-sized launches' sizer; none with a given workload.
    const std::optional<LaunchSizer>& sizer() const noexcept { return sizer_; }
    // How long the last launch took.
    std::chrono::nanoseconds last_launch_time() const noexcept { return last_launch_time_; }

private:
    OpenClWorker(const ClApi& cl, const WorkerSettings& settings)
        : cl_(cl),
          device_(settings.device),
          nonce_gen_(settings.nonce_gen),
          experimental_amd_(settings.experimental_amd),
          label_(settings.label),
          kernel_source_(settings.kernel_source) {}

    // Steps of create(), in their order.
    void log_device_support() const;
    Result<void> choose_workload(const WorkerSettings& settings);
    Result<void> create_context();
    Result<void> build_kernel(const WorkerSettings& settings);
    Result<void> create_queue();
    Result<void> create_buffers();
    Result<void> create_random_state();

    std::uint64_t next_launch() const noexcept { return sizer_ ? sizer_->size() : fixed_launch_; }
    std::string_view kernel_source() const noexcept;
    Result<HeavyHashKernels> build(BuildOptions& build);
    // xoshiro: room for `nonces` states, or false when it cannot be made.
    bool grow_random_state(std::uint64_t nonces);
    void launch(std::uint64_t nonces, std::uint64_t nonce_mask, std::uint64_t nonce_fixed);
    void record_launch(std::chrono::nanoseconds took);

    const ClApi& cl_;
    cl_device_id device_ = nullptr;
    std::uint64_t local_size_ = 0;
    std::uint64_t fixed_launch_ = 0;  // with a given workload
    std::optional<LaunchSizer> sizer_;
    std::uint64_t last_launch_ = 0;  // nonces of the last launch; 0 before the first
    std::chrono::nanoseconds last_launch_time_{0};
    std::uint64_t random_states_ = 0;  // xoshiro: states the buffer holds
    std::uint32_t max_work_item_dims_ = 0;
    NonceGenMode nonce_gen_ = NonceGenMode::lean;
    bool experimental_amd_ = false;  // --experimental-amd, for the generic build too
    DeviceFacts facts_;              // what the builds are made from
    BuildOptions build_;             // the build in use
    std::string name_;               // the device's display name
    std::string label_;              // "#0 name"
    std::string kernel_source_;      // empty: the library's

    // Release order. Members go in reverse order of declaration, so the pending
    // event, the kernels and the buffers are released before the queue, and the
    // queue before the context they were all made on. The OpenCL library behind
    // cl_ stays loaded until the plug-in is unloaded, after every worker (see
    // cl_library.hpp). The program is not kept: the kernels hold what it needs.
    ClContext context_;
    ClQueue queue_;
    ClBuffer final_nonce_;  // the winners' count and nonces (results_of)
    ClBuffer final_hash_;
    ClBuffer hash_header_;
    ClBuffer matrix_;
    ClBuffer target_;
    ClBuffer random_state_;
    ClBuffer check_value_;  // heavy_hash_check's eight words
    ClKernel kernel_;
    ClKernel check_kernel_;  // empty when the program lacks the entry
    ClKernel seed_kernel_;
    ClEvent pending_event_;  // the last write of upload_job: the next launch waits on it
};

}  // namespace zelvo::opencl
