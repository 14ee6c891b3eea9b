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
#include "miner/self_check.hpp"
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

    if (state_->self_check.load() == status::SelfCheck::failed) {
        // Proved wrong earlier in the process: not built again.
        log.warn("Device {}: not mining on it: its kernel failed the self-check", label);
        return stand_by(label + ": GPU thread crashed");
    }

    std::unique_ptr<plugin::DeviceWorker> worker;
    std::string name;
    try {
        worker = factory_->create_worker();
        if (!worker) throw std::runtime_error("the plug-in built no worker");
        name = worker->device_name();
    } catch (...) {
        log.error("Failed building the worker for GPU {}: {}", label, current_exception_reason());
        throw;
    }
    log.info("Spawned Thread for GPU {}", name);

    const std::string crash_prefix = name + ": GPU thread crashed";
    try {
        const status::SelfCheck verdict = prove_device(*worker, label, state_->self_check.load());
        state_->self_check.store(verdict);
        if (verdict == status::SelfCheck::failed) {
            worker.reset();
            return stand_by(crash_prefix);
        }
        return mine(*worker, label, crash_prefix);
    } catch (...) {
        log.error("{}: {}", crash_prefix, current_exception_reason());
        throw;
    }
}

Result<void> GpuDriver::stand_by(const std::string& crash_prefix) {
    // Leaving the channel would make the coordinator's jobs fail once no thread
    // listens; the thread rather lets every block go by.
    BlockFollower follow(std::move(blocks_), crash_prefix);
    while (follow.wait() != BlockFollower::Step::End) {}
    return follow.outcome();
}

Result<void> GpuDriver::mine(plugin::DeviceWorker& worker, const std::string& label, const std::string& crash_prefix) {
    auto& log = log::get(log::targets::miner);
    BlockFollower follow(std::move(blocks_), crash_prefix);
    if (follow.wait() == BlockFollower::Step::End) return follow.outcome();

    plugin::RunResults results;
    for (;;) {
        const pow::BlockState& state = follow.block().state;
        worker.upload_job(std::span<const std::uint64_t, 9>(state.hash_header),
                          std::span<const std::uint16_t, 64 * 64>(state.matrix->data(), 64 * 64),
                          state.target.limbs);
        worker.run_batch(nullptr, state.nonce_mask, state.nonce_fixed);
        if (plugin::PluginErrorPtr failed = worker.wait_idle()) {
            // The run counts for nothing and is retried; the channel is still
            // looked at below, so a device that keeps failing cannot keep the
            // thread from seeing new jobs or Stop.
            log.warn("GPU run ignored: {}", failed->display());
        } else {
            results.nonces.clear();
            results.beyond_room = 0;
            if (plugin::PluginErrorPtr failed_read = worker.read_results(results)) {
                Error error = from_plugin(*failed_read);
                log.error("{}: {}", crash_prefix, error.display());
                return error;
            }
            // Every reported nonce is judged; the good ones are sent even when
            // another is wrong, and the device stops after the run that had one.
            // Once a share could not be sent, neither can the rest of the run's.
            std::uint64_t wrong = 0;
            std::uint64_t unsent = 0;
            for (const std::uint64_t nonce : results.nonces) {
                if (nonce == 0) continue;  // never a result
                const pow::Uint256 value = state.calculate_pow(nonce);
                if (!pow::Uint256::meets(value, state.target)) {
                    if (wrong++ == 0) log.warn("{}", wrong_result_message(nonce, value, state.target));
                } else if (unsent > 0 || !submit_share(shares_, follow.block().generate_share(nonce), stop_)) {
                    ++unsent;
                }
            }
            if (unsent > 1) log.error("Device {}: {} more shares of the launch not sent", label, unsent - 1);
            if (results.beyond_room > 0) {
                state_->shares_beyond_buffer.fetch_add(results.beyond_room, std::memory_order_relaxed);
                log.warn("Device {}: {} share{} beyond the result buffer in one launch", label, results.beyond_room,
                         results.beyond_room == 1 ? "" : "s");
            }
            if (wrong > 0) {
                state_->hardware_errors.fetch_add(wrong, std::memory_order_relaxed);
                return {};
            }
            hash_counter_->fetch_add(worker.batch_size(), std::memory_order_relaxed);
        }
        if (follow.check() == BlockFollower::Step::End) return follow.outcome();
    }
}

}  // namespace zelvo::miner
