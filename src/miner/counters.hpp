// The hash counters that mining threads fill and the hash-rate reporter (and the
// status store's sampler) read.
//
// Every worker has one cumulative counter: the processor threads together share
// one, each device thread has its own. Threads only add to it (in batches, at each
// look at the block channel); readers take differences and never reset it, so the
// same counter can serve the ten-second report and the API's windows at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "status/device_state.hpp"

namespace zelvo::miner {

using HashCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

inline HashCounter make_hash_counter() { return std::make_shared<std::atomic<std::uint64_t>>(0); }

// One worker's counter and its value when the connection's miner started: what
// the first report counts from.
struct CountedWorker {
    std::string label;
    HashCounter counter;
    std::uint64_t baseline = 0;
    status::DeviceStatePtr state = nullptr;  // devices only: self-check and faults
};

// The workers of one connection. Fixed once the coordinator has started its threads.
struct WorkerCounters {
    std::optional<CountedWorker> cpu;   // the processor threads, when there are any
    std::vector<CountedWorker> devices;  // one per device thread, in start order

    // Hashes of every worker, as a sum of the current counts.
    std::uint64_t total() const {
        std::uint64_t sum = cpu ? cpu->counter->load(std::memory_order_relaxed) : 0;
        for (const auto& device : devices) sum += device.counter->load(std::memory_order_relaxed);
        return sum;
    }
};

}  // namespace zelvo::miner
