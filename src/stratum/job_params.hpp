// How the pool bridge's difficulty, extranonce and job notifications become a share
// target, nonce limits and MiningJob records.
//
// Target and limits are kept by the session and take effect with the next job; a job
// already handed over keeps the values it was built with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "pow/uint256.hpp"
#include "stratum/message.hpp"
#include "work/job.hpp"

namespace zelvo::stratum {

// 65535 * 2^208 / difficulty with the precision of a 32-bit float. Fails with
// "Target is too big" when the difficulty is too small (0 and NaN among them).
Result<pow::Uint256> difficulty_to_target(float difficulty);

// The difficulty as logged: shortest round-trip decimal, ".0" after whole numbers,
// exponent form (1e20, 1e-5) at magnitudes of 1e16 and above or below 1e-4.
std::string format_difficulty(float difficulty);

// The nonce bits a miner may choose and the bits forced into every nonce.
struct NonceLimits {
    std::uint64_t nonce_mask = ~std::uint64_t{0};
    std::uint64_t nonce_fixed = 0;
    friend bool operator==(const NonceLimits&, const NonceLimits&) = default;
};

// The limits for an extranonce text that leaves `nonce_size` bytes to the miner.
Result<NonceLimits> nonce_limits(std::string_view extranonce, std::uint32_t nonce_size);

// The nonce size of the extranonce-only form: 8 - ceil(n / 2) bytes for a text of n
// bytes; fails with "The extra nonce \"...\" leaves no room for a nonce" when n >= 15.
Result<std::uint32_t> eth_nonce_size(std::string_view extranonce);

// The session's job parameters, in their initial state.
struct JobParams {
    pow::Uint256 target{};
    std::uint64_t nonce_mask = ~std::uint64_t{0};
    std::uint64_t nonce_fixed = 0;
    std::optional<std::string> extranonce;

    // Stores the target of `difficulty` and logs "Difficulty: {}, Target: 0x{}" at info
    // level; on failure nothing changes.
    Result<void> set_difficulty(float difficulty);

    // Stores the text (even when it then fails to parse) and replaces the limits.
    Result<void> apply_extranonce(std::string_view text, std::uint32_t nonce_size);

    // The three sources of an extranonce.
    Result<void> apply(const SetExtranonce& message);
    Result<void> apply(const StratumResult::Subscribe& result);

    // A job from a notification with the current target and limits; nonce 0.
    work::MiningJob build_job(const MiningNotifyShort& notify) const;

    NonceLimits limits() const noexcept { return {nonce_mask, nonce_fixed}; }
};

}  // namespace zelvo::stratum
