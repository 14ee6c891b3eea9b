// Check values: the XOR of the 256-bit proof-of-work values of a range of nonces.
// XOR does not care about order, so any split of the range among threads or
// device launches gives the same value, and one wrong bit in any value shows.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "pow/pow.hpp"

namespace zelvo::bench {

// How a worker hashes: values[i] for nonces[i], i < count <= pow::kMaxBatch.
using BatchHash = void (*)(const pow::BlockState& state, const std::uint64_t* nonces, std::size_t count,
                           pow::Uint256* values);

inline void xor_into(pow::Uint256& sum, const std::array<std::uint64_t, 4>& limbs) noexcept {
    for (std::size_t i = 0; i < 4; ++i) sum.limbs[i] ^= limbs[i];
}

// The reference: BlockState::calculate_pow, one nonce at a time (what
// ZELVO_CPU_FEATURES=portable selects, called here directly whatever the cap).
void portable_values(const pow::BlockState& state, const std::uint64_t* nonces, std::size_t count,
                     pow::Uint256* values) noexcept;

// The threads check_value runs for a range of `count` nonces when given
// `threads`: at least one, at most one per few thousand nonces.
unsigned threads_used(std::uint64_t count, unsigned threads) noexcept;

// The check value of the nonces first .. first + count - 1 (which must not wrap),
// hashed with `hash` on threads_used(count, threads) threads (the calling one
// among them). `done` grows by the nonces hashed, a few thousand at a time. Throws only
// when a thread cannot be started (std::system_error); no thread is left running.
pow::Uint256 check_value(const pow::BlockState& state, std::uint64_t first, std::uint64_t count, unsigned threads,
                         BatchHash hash, std::atomic<std::uint64_t>& done);

}  // namespace zelvo::bench
