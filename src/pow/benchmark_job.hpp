// The fixed job of the benchmark (--bench) and of the devices' self-check,
// written down so that anyone can recompute its check values: pre-PoW hash words
// 0x0706050403020100, 0x0f0e0d0c0b0a0908, 0x1716151413121110 and
// 0x1f1e1d1c1b1a1918 (the bytes 00 to 1f read as little-endian words), timestamp
// 1700000000000. The block state is built from it as from any job: header words 0
// to 3 the pre-PoW hash, word 4 the timestamp, words 5 to 8 zero, the nonce in the
// tenth input word. The target (zero) and the nonce limits (every bit free) play
// no part in a check value.
//
// A check value is the XOR of the proof-of-work values of a range of nonces: XOR
// ignores order, so any split of the range among threads or device launches gives
// the same value, and one wrong bit in any value shows.
#pragma once

#include "common/error.hpp"
#include "pow/pow.hpp"

namespace zelvo::pow {

BlockInput benchmark_job();

// The job's block state; fails only if its matrix could not be derived, which
// does not happen for this job.
Result<BlockState> benchmark_state();

// The check value of the nonces first .. first + count - 1 (which must not wrap)
// of any job, hashed one after another with BlockState::calculate_pow: the
// reference. The benchmark splits its ranges among threads (bench/check_value.hpp).
Uint256 check_value_of(const BlockState& state, std::uint64_t first, std::uint64_t count);

}  // namespace zelvo::pow
