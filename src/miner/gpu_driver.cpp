#include "miner/gpu_driver.hpp"

#include <optional>
#include <span>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "miner/cpu_miner.hpp"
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

    std::unique_ptr<plugin::DeviceWorker> worker = factory_->create_worker();
    if (!worker) throw std::runtime_error("the plug-in built no worker");
    const std::string name = worker->device_name();
    log.info("Spawned Thread for GPU {}", name);

    std::optional<pow::BlockState> block;
    std::uint64_t result = 0;
    for (;;) {
        result = 0;
        if (!block) {
            Observation seen = blocks_.wait_for_change();
            if (std::holds_alternative<Closed>(seen)) {
                log.info("{}: GPU thread crashed: {}", name, channel_closed_error().display());
                return {};
            }
            if (std::holds_alternative<Stop>(seen)) return {};
            if (auto* m = std::get_if<Mine>(&seen)) block = std::move(m->block);
            continue;
        }

        worker->upload_job(std::span<const std::uint64_t, 9>(block->hash_header),
                           std::span<const std::uint16_t, 64 * 64>(block->matrix->data(), 64 * 64),
                           block->target.limbs);
        worker->run_batch(nullptr, block->nonce_mask, block->nonce_fixed);
        bool counted = false;
        if (plugin::PluginErrorPtr failed = worker->wait_idle()) {
            // The run counts for nothing and is retried; the channel is still
            // looked at below, so a device that keeps failing cannot keep the
            // thread from seeing new jobs or Stop.
            log.warn("GPU run ignored: {}", failed->display());
        } else {
            if (plugin::PluginErrorPtr failed_read = worker->read_results(std::span<std::uint64_t>(&result, 1))) {
                Error error = from_plugin(*failed_read);
                log.error("{}: GPU thread crashed: {}", name, error.display());
                return error;
            }
            if (result != 0) {
                const pow::Uint256 value = block->calculate_pow(result);
                if (pow::Uint256::meets(value, block->target)) {
                    submit_share(shares_, block->generate_share(result));
                } else {
                    log.warn("{}", wrong_result_message(result, value, block->target));
                    block.reset();
                    return {};
                }
            }
            counted = true;
        }
        if (counted) {
            const std::uint64_t batch = worker->batch_size();
            hash_counter_->fetch_add(batch, std::memory_order_relaxed);
            device_counter_->fetch_add(batch, std::memory_order_relaxed);
        }

        Observation seen = blocks_.check();
        if (std::holds_alternative<Unchanged>(seen)) continue;
        if (std::holds_alternative<Closed>(seen)) {
            Error error = channel_closed_error();
            log.error("{}: GPU thread crashed: {}", name, error.display());
            return error;
        }
        if (std::holds_alternative<Stop>(seen)) return {};
        if (auto* m = std::get_if<Mine>(&seen)) {
            block = std::move(m->block);
        } else {
            block.reset();
        }
    }
}

}  // namespace zelvo::miner
