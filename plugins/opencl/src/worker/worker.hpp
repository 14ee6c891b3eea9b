// OpenClWorker: mines on one OpenCL device with the heavy_hash kernel.
//
// Built, used and destroyed on one host thread. Every command it enqueues is
// waited for before the operation returns, so the out-of-order queue never runs
// two of them at once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "lib/cl_objects.hpp"
#include "worker/nonce_gen.hpp"
#include "zelvo/plugin.hpp"

namespace zelvo::opencl {

// Nonces per launch from the factory's workload: the workload itself when
// absolute, else the workload times compute units times the maximum work-group
// size (32-bit float arithmetic). Truncated toward zero; NaN and negatives give
// 0, values from 2^64 on give 2^64 - 1.
std::uint64_t workload_nonces(float workload, bool absolute, std::uint32_t compute_units, std::uint64_t local_size);

// The matrix bytes as the kernel reads them: 2048 packed or 4096 unpacked.
std::vector<std::uint8_t> matrix_bytes(std::span<const std::uint16_t, 64 * 64> matrix, bool packed);

struct WorkerSettings {
    cl_device_id device = nullptr;
    float workload = 512.0f;
    bool workload_absolute = false;
    bool experimental_amd = false;
    NonceGenMode nonce_gen = NonceGenMode::lean;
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
    std::uint64_t batch_size() override { return workload_nonces_; }
    plugin::PluginErrorPtr read_results(std::span<std::uint64_t> out) override;
    bool has_check() override { return static_cast<bool>(check_kernel_); }
    plugin::PluginErrorPtr run_check(std::uint64_t base, std::uint64_t count,
                                     std::array<std::uint64_t, 4>& value) override;

    // The device's random_state buffer as 64-bit words (tests and diagnostics).
    std::vector<std::uint64_t> read_random_state();
    bool packed_matrix() const noexcept { return packed_matrix_; }

private:
    OpenClWorker(const ClApi& cl, const WorkerSettings& settings)
        : cl_(cl), device_(settings.device), nonce_gen_(settings.nonce_gen) {}

    // Steps of create(), in their order; `name` is the device's display name.
    void log_device_support(const std::string& name) const;
    Result<void> choose_workload(const WorkerSettings& settings, const std::string& name);
    Result<void> create_context(const std::string& name);
    Result<void> build_kernel(bool experimental_amd, const std::string& name);
    Result<void> create_queue(const std::string& name);
    Result<void> create_buffers();
    Result<void> create_random_state(const std::string& name);

    const ClApi& cl_;
    cl_device_id device_ = nullptr;
    std::uint64_t local_size_ = 0;
    std::uint64_t workload_nonces_ = 0;
    std::uint32_t max_work_item_dims_ = 0;
    NonceGenMode nonce_gen_ = NonceGenMode::lean;
    bool packed_matrix_ = false;

    // Release order. Members go in reverse order of declaration, so the pending
    // event, the kernel and the buffers are released before the queue, and the
    // queue before the context they were all made on. The OpenCL library behind
    // cl_ stays loaded until the plug-in is unloaded, after every worker (see
    // cl_library.hpp). The program is not kept: the kernel holds what it needs.
    ClContext context_;
    ClQueue queue_;
    ClBuffer final_nonce_;
    ClBuffer final_hash_;
    ClBuffer hash_header_;
    ClBuffer matrix_;
    ClBuffer target_;
    ClBuffer random_state_;
    ClBuffer check_value_;  // heavy_hash_check's eight words
    ClKernel kernel_;
    ClKernel check_kernel_;  // empty when the program lacks the entry
    ClEvent pending_event_;  // the last write of upload_job: the next launch waits on it
};

}  // namespace zelvo::opencl
