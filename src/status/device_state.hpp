// What the process knows of one device beside its hash count: whether its kernel
// proved right before it mined, and the faults its results showed. Kept for the
// whole process, like the hash counters: a device's next connection reads what
// its earlier ones found (a device proved right is not proved again, one proved
// wrong stays out). Device threads write the atomics; the API and the hash-rate
// report read them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

namespace zelvo::status {

// The self-check of a device: its kernel hashes a fixed range of the benchmark's
// job and its check value is compared with the processor's.
enum class SelfCheck : std::uint8_t {
    pending,         // not run yet
    passed,          // the device's own build agrees with the processor
    passed_generic,  // its build did not; the generic build (no vendor paths) does
    failed,          // neither agrees: the device does not mine
    unavailable,     // the device cannot run the check; it mines unproved
};

// "pending", "passed", "passed_generic", "failed", "unavailable": the names the
// API shows.
std::string_view self_check_name(SelfCheck check) noexcept;

struct DeviceState {
    std::atomic<SelfCheck> self_check{SelfCheck::pending};
    // Reported nonces whose value failed the processor's check.
    std::atomic<std::uint64_t> hardware_errors{0};
    // Nonces that met the target but found no room in the device's result buffer.
    std::atomic<std::uint64_t> shares_beyond_buffer{0};
};

using DeviceStatePtr = std::shared_ptr<DeviceState>;

}  // namespace zelvo::status
