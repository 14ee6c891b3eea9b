/*
 * Drives one device from claim to release. run() takes the device's slot, builds the worker and
 * passes it to mine(), which loops over upload, batch, wait, read and a look at the channel. Stop,
 * a closed channel and a failed read come back as a Result, while exceptions are logged and thrown
 * on to the caller.
 */
#include "miner/gpu_driver.hpp"

#include <exception>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "common/error.hpp"
#include "logging/log.hpp"
#include "miner/block_follower.hpp"
#include "miner/share_submit.hpp"

namespace zelvo::miner {

namespace {

Error from_plugin(const plugin::PluginError& error) {
    return Error::with_diagnostic(error.display(), error.diagnostic());
}

}  // namespace

std::string wrong_result_message(std::uint64_t nonce, const pow::Uint256& value,
                                 const pow::Uint256& target) {
    const auto& v = value.limbs;
    return fmt::format(
        "Something is wrong in GPU results! Got nonce {}, with hash real [{}, {}, {}, {}]  (target: {}*2^196)",
        nonce, v[0], v[1], v[2], v[3], target.limbs[3]);
}

Result<void> GpuDriver::run() {
    auto& log = log::get(log::targets::miner);
    const std::string label = factory_->label();

    // Declared before the worker, so that the device is given up only once the
    // worker has released it.
    const std::optional<DeviceSlot::Claim> claim = slot_ ? slot_->claim(stop_) : std::nullopt;
    if (slot_ && !claim) return {};  // stopped while the previous thread still ran

    std::unique_ptr<plugin::DeviceWorker> worker;
    std::string name;
    try {
        worker = factory_->create_worker();
        // A null worker is turned into an exception so that it takes the same path as a factory
        // that throws: one error line, then out of the thread, with the claim released on the way.
        if (!worker) throw std::runtime_error("the plug-in built no worker");
        name = worker->device_name();
    } catch (...) {
        log.error("Failed building the worker for GPU {}: {}", label, current_exception_reason());
        throw;
    }
    log.info("Spawned Thread for GPU {}", name);

    const std::string crash_prefix = name + ": GPU thread crashed";
    try {
        return mine(*worker, crash_prefix);
    } catch (...) {
        log.error("{}: {}", crash_prefix, current_exception_reason());
        throw;
    }
}

Result<void> GpuDriver::mine(plugin::DeviceWorker& worker, const std::string& crash_prefix) {
    auto& log = log::get(log::targets::miner);
    BlockFollower follow(std::move(blocks_), crash_prefix);
    if (follow.wait() == BlockFollower::Step::End) return follow.outcome();

    for (;;) {
        // Taken afresh each round, because check() may have replaced the block. The job is
        // uploaded before every batch, even when the last look answered Same.
        const pow::BlockState& state = follow.block().state;
        // Zero stands for "nothing found", so only a nonzero result is checked and turned into a
        // share.
        std::uint64_t result = 0;
        worker.upload_job(std::span<const std::uint64_t, 9>(state.hash_header),
                          std::span<const std::uint16_t, 64 * 64>(state.matrix->data(), 64 * 64),
                          state.target.limbs);
        worker.run_batch(nullptr, state.nonce_mask, state.nonce_fixed);
        // The results are read only after the device is idle and the run has succeeded.
        if (plugin::PluginErrorPtr failed = worker.wait_idle()) {
            // The run counts for nothing and is retried; the channel is still
            // looked at below, so a device that keeps failing cannot keep the
            // thread from seeing new jobs or Stop.
            log.warn("GPU run ignored: {}", failed->display());
        } else {
            if (plugin::PluginErrorPtr failed_read = worker.read_results(std::span<std::uint64_t>(&result, 1))) {
                Error error = from_plugin(*failed_read);
                log.error("{}: {}", crash_prefix, error.display());
                return error;
            }
            if (result != 0) {
                const pow::Uint256 value = state.calculate_pow(result);
                // A nonce that fails the recheck ends the thread with a normal outcome after the
                // warning; no share is sent and the batch is not counted.
                if (!pow::Uint256::meets(value, state.target)) {
                    log.warn("{}", wrong_result_message(result, value, state.target));
                    return {};
                }
                // No check() has run since the upload, so the share is built from the same block
                // the device worked on.
                submit_share(shares_, follow.block().generate_share(result));
            }
            // Reached only after a good run and read, so failed runs do not raise the hash rate.
            // Relaxed order is enough because the counter is just a sum and guards no other data.
            hash_counter_->fetch_add(worker.batch_size(), std::memory_order_relaxed);
        }
        // Same and New both go round again, since the loop fetches the current block at its top.
        if (follow.check() == BlockFollower::Step::End) return follow.outcome();
    }
}

}  // namespace zelvo::miner
