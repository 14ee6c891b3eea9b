// Check values (pow/benchmark_job.hpp) of the benchmark's ranges, split among
// threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "pow/pow.hpp"

namespace zelvo::bench {

// How a worker hashes: values[i] for nonces[i], i < count <= pow::kMaxBatch.
using BatchHash = void (*)(const pow::BlockState& state, const std::uint64_t* nonces, std::size_t count,
                           pow::Uint256* values);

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
