// What a benchmark run produces: per worker its figures and check value, and the
// reference they are compared with.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pow/uint256.hpp"

namespace zelvo::bench {

// How far a running worker has got; read by the progress display.
struct Tally {
    using Clock = std::chrono::steady_clock;

    std::atomic<std::uint64_t> done{0};  // nonces hashed
    std::atomic<bool> hashing{false};    // set by begin()

    // Called by the worker when set-up (a device's kernel build) is over and its
    // clock starts; returns that time. The display's rate counts from here, not
    // from when it first looks, up to a poll later.
    Clock::time_point begin() noexcept {
        const auto now = Clock::now();
        began_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
        hashing.store(true, std::memory_order_release);
        return now;
    }
    // The time of begin(), once `hashing` reads true.
    Clock::time_point began() const noexcept {
        return Clock::time_point(Clock::duration(began_.load(std::memory_order_relaxed)));
    }

private:
    std::atomic<Clock::rep> began_{0};
};

struct WorkerResult {
    std::string label;    // "cpu", or the device's label ("#0 ...")
    std::string variant;  // the processor variant ("avx2"), or the device's name
    unsigned threads = 0;  // processor threads; 0 for a device
    std::uint64_t hashes = 0;
    double seconds = 0;
    std::optional<pow::Uint256> check;  // none when the worker failed
    std::string failure;                // why there is no check value
    bool ok = false;                    // the check value equals the reference

    double hashes_per_second() const { return seconds > 0 ? static_cast<double>(hashes) / seconds : 0.0; }
};

struct BenchReport {
    std::uint64_t count = 0;
    std::vector<WorkerResult> workers;
    pow::Uint256 reference;  // the portable path's check value
    double reference_seconds = 0;
    unsigned reference_threads = 0;
    // Stopped from outside between two workers: the workers after, and the
    // reference, did not run, so no check value was compared.
    bool stopped = false;
    std::size_t planned = 0;  // workers there were to run

    bool all_ok() const {
        for (const auto& w : workers)
            if (!w.ok) return false;
        return !workers.empty();
    }
};

}  // namespace zelvo::bench
