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
#include "lib/cl_library.hpp"
#include "worker/nonce_gen.hpp"
#include "zelvo/plugin.hpp"

namespace zelvo::opencl {

// Nonces per launch from the factory's workload: the workload itself when
// absolute, else the workload times compute units times the maximum work-group
// size (32-bit float arithmetic). Truncated toward zero; NaN and negatives give
// 0, values from 2^64 on give 2^64 - 1.
std::uint64_t workload_nonces(float workload, bool absolute, std::uint32_t compute_units, std::uint64_t local_size);

// Whether the matrix goes to the device two entries per byte.
bool uses_packed_matrix(bool experimental_amd, std::string_view device_name_lower);

// The matrix bytes as the kernel reads them: 2048 packed or 4096 unpacked.
std::vector<std::uint8_t> matrix_bytes(std::span<const std::uint16_t, 64 * 64> matrix, bool packed);

// "NVIDIA CUDA" -> "NVIDIA_CUDA": every character but an ASCII letter or digit
// becomes "_", letters are upper-cased.
std::string platform_definition(std::string_view platform_name);

// Whether a CL_DEVICE_VERSION text ("OpenCL 2.0 AMD-APP (3444.0)") asks for -cl-std=CL2.0.
bool wants_cl2(std::string_view device_version);

// Builds the kernel text for the device with `options` followed by `definitions`;
// when that fails and there are definitions, warns and builds with `options`
// alone. The failure text names the device (`name`) and carries the build log.
Result<cl_program> build_kernel_program(const ClApi& cl, cl_context context, cl_device_id device,
                                       std::string_view name, const std::string& options,
                                       const std::string& definitions);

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
    ~OpenClWorker() override;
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

    // The device's random_state buffer as 64-bit words (tests and diagnostics).
    std::vector<std::uint64_t> read_random_state();
    bool packed_matrix() const noexcept { return packed_matrix_; }

private:
    explicit OpenClWorker(const ClApi& cl) : cl_(cl) {}
    void write_blocking(cl_mem buffer, const void* data, std::size_t size, cl_event* keep);
    void write_lean_base();

    const ClApi& cl_;
    std::vector<cl_event> pending_events_;
    cl_context context_ = nullptr;
    cl_device_id device_ = nullptr;
    std::uint64_t local_size_ = 0;
    std::uint64_t workload_nonces_ = 0;
    cl_kernel kernel_ = nullptr;
    cl_command_queue queue_ = nullptr;
    std::uint32_t max_work_item_dims_ = 0;
    cl_mem random_state_ = nullptr;
    cl_mem final_nonce_ = nullptr;
    cl_mem final_hash_ = nullptr;
    cl_mem hash_header_ = nullptr;
    cl_mem matrix_ = nullptr;
    cl_mem target_ = nullptr;
    NonceGenMode nonce_gen_ = NonceGenMode::lean;
    bool packed_matrix_ = false;
};

// The kernel text carried in the library.
std::string_view heavy_hash_source() noexcept;

}  // namespace zelvo::opencl
