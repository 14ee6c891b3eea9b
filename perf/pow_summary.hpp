// What the proof-of-work benchmarks and the summary printed after them agree on: the
// names of the runs and counters the summary reads, and the limits it checks.
#pragma once

#include <cstddef>

namespace zelvo::bench {

// The rate of SHA3-256: one Keccak-f[1600] permutation per 136 bytes.
inline constexpr std::size_t kSha3BlockBytes = 136;

// The yardstick: seconds per block in counter kPerBlock.
inline constexpr const char* kYardstick = "BM_Sha3_256_Bulk";
inline constexpr const char* kPerBlock = "per_block";

// Whole hashes of one variant: "BM_CalculatePow/<variant>", seconds per hash in
// counter kPerHash (processor time; real time in the runs with threads).
inline constexpr const char* kCalculatePow = "BM_CalculatePow/";
inline constexpr const char* kPerHash = "per_hash";

// A hash may cost at most this share of a block, per variant.
struct CostLimit {
    const char* variant;
    double at_most;
};
inline constexpr CostLimit kCostLimits[] = {{"avx512", 0.15}, {"avx2", 0.45}};

// Two threads hash at least this many times as fast as one.
inline constexpr double kMinTwoThreadScaling = 1.9;

}  // namespace zelvo::bench
