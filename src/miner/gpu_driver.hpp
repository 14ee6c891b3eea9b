// One device thread: builds the plug-in's worker on this thread, proves its
// kernel against the processor before it first mines (self_check.hpp), runs it
// batch after batch on the current block, re-checks every nonce the device
// reports on the processor and sends the shares.
#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "common/error.hpp"
#include "miner/block_channel.hpp"
#include "miner/counters.hpp"
#include "miner/device_slots.hpp"
#include "pow/uint256.hpp"
#include "status/device_state.hpp"
#include "work/channel.hpp"
#include "zelvo/plugin.hpp"

namespace zelvo::miner {

// The warning for a device-reported nonce whose value does not meet the target.
std::string wrong_result_message(std::uint64_t nonce, const pow::Uint256& value,
                                 const pow::Uint256& target);

class GpuDriver {
public:
    // `state`: the device's self-check and fault counts, kept for the process
    // (a state of its own when null). With a `slot`, the thread first waits until
    // no thread of an earlier connection drives the device (or until `stop` is
    // requested: it then ends without building a worker).
    GpuDriver(std::unique_ptr<plugin::WorkerFactory> factory, BlockReceiver blocks, work::ShareSender shares,
              HashCounter hash_counter, status::DeviceStatePtr state = nullptr,
              std::shared_ptr<DeviceSlot> slot = nullptr, std::stop_token stop = {})
        : factory_(std::move(factory)),
          blocks_(std::move(blocks)),
          shares_(std::move(shares)),
          hash_counter_(std::move(hash_counter)),
          state_(state ? std::move(state) : std::make_shared<status::DeviceState>()),
          slot_(std::move(slot)),
          stop_(std::move(stop)) {}

    // The thread body. A worker that cannot be built, or that throws while it
    // runs, ends the thread abnormally (the exception leaves this function) after
    // an error line with the reason; a failed read of the results is the error
    // outcome. A device whose kernel fails its self-check gives its worker up and
    // follows the channel without mining until the connection ends.
    Result<void> run();
    Result<void> operator()() { return run(); }

private:
    Result<void> mine(plugin::DeviceWorker& worker, const std::string& label, const std::string& crash_prefix);
    Result<void> stand_by(const std::string& crash_prefix);

    std::unique_ptr<plugin::WorkerFactory> factory_;
    BlockReceiver blocks_;
    work::ShareSender shares_;
    HashCounter hash_counter_;  // this device's
    status::DeviceStatePtr state_;
    std::shared_ptr<DeviceSlot> slot_;
    std::stop_token stop_;
};

}  // namespace zelvo::miner
