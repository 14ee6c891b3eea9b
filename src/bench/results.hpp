// What a benchmark run produces: per worker its figures and check value, and the
// reference they are compared with.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pow/uint256.hpp"

namespace zelvo::bench {

// How far a running worker has got; read by the progress display.
struct Tally {
    std::atomic<std::uint64_t> done{0};  // nonces hashed
    std::atomic<bool> hashing{false};    // set once set-up (a device's kernel build) is over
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

    bool all_ok() const {
        for (const auto& w : workers)
            if (!w.ok) return false;
        return !workers.empty();
    }
};

}  // namespace zelvo::bench
