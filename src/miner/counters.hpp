// The hash counters that mining threads fill and the hash-rate reporter drains.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zelvo::miner {

// Hashes done by all threads since the last report.
using HashCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

// Hashes done by each device worker since the last report, by the factory's
// label. The coordinator locks it while registering workers, the reporter while
// reading; mining threads hold their own counter and never lock it.
struct DeviceCounters {
    std::mutex mutex;
    std::map<std::string, HashCounter> counters;
};

inline HashCounter make_hash_counter() { return std::make_shared<std::atomic<std::uint64_t>>(0); }

}  // namespace zelvo::miner
