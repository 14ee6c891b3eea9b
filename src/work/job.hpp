// The records that pass between the pool side and the mining side: the job that
// the session hands to the miner, and the share that a mining thread hands back.
// Both are plain values: a copy owns its texts and is independent of its source.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "pow/uint256.hpp"

namespace zelvo::work {

struct MiningJob {
    std::string job_id;
    std::array<std::uint64_t, 4> pre_pow_hash{};
    std::uint64_t timestamp = 0;
    std::uint64_t nonce = 0;  // 0 in a job; the found nonce in a share
    pow::Uint256 target;      // the share target in force when the job was made
    std::uint64_t nonce_mask = ~std::uint64_t{0};
    std::uint64_t nonce_fixed = 0;

    friend bool operator==(const MiningJob&, const MiningJob&) = default;
};

// A found share is the job it was found for, with `nonce` set.
using FoundShare = MiningJob;

}  // namespace zelvo::work
