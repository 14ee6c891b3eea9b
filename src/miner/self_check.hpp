// The proof a device gives before it mines: its kernel hashes the nonces 0 to 4095
// of the benchmark's job and the XOR of their values (the check value, as in
// --bench) must equal the processor's. A device whose own build computes wrong
// values (a vendor path that this machine could never run, a driver's
// miscompilation) is rebuilt without the vendor paths and checked again; one that
// stays wrong does not mine, rather than sending nothing but wrong shares.
//
// Once per device and process: the verdict is kept in the device's state, and a
// later connection's worker for the device, built the same way, is not checked
// again, unless it has to be switched to the generic build first.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "pow/uint256.hpp"
#include "status/device_state.hpp"
#include "zelvo/plugin.hpp"

namespace zelvo::miner {

inline constexpr std::uint64_t kSelfCheckNonces = 4096;

// The processor's check value of that range (computed on first use).
const pow::Uint256& self_check_reference();

// A device's check value, or why it has none.
struct DeviceCheck {
    std::optional<pow::Uint256> value;
    std::string failure;  // when there is no value
};

// The check value of the nonces 0 .. count - 1 of the job uploaded to `worker`, in
// run_check calls of at most `chunk` (>= 1) nonces; `progress` hears the nonces
// done after each call. Stops at the first call that fails. Throws what the
// worker throws. The benchmark's device run takes its value so too.
DeviceCheck device_check_value(plugin::DeviceWorker& worker, std::uint64_t count, std::uint64_t chunk,
                               const std::function<void(std::uint64_t done)>& progress = {});

// Proves `worker` as above and returns the verdict to keep. `previous` is the
// verdict of an earlier worker for this device: passed, unavailable and failed
// stand as they are; passed_generic switches this worker to the generic build
// and checks that. Logs under `label` ("#0 name") to zelvo_miner::miner, the
// failures at error level. The worker's uploaded job is the benchmark's
// afterwards. Throws what the worker throws.
status::SelfCheck prove_device(plugin::DeviceWorker& worker, const std::string& label, status::SelfCheck previous);

}  // namespace zelvo::miner
