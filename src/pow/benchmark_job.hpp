// The fixed job of the benchmark (--bench) and of the devices' self-check,
// written down so that anyone can recompute its check values: pre-PoW hash words
// 0x0706050403020100, 0x0f0e0d0c0b0a0908, 0x1716151413121110 and
// 0x1f1e1d1c1b1a1918 (the bytes 00 to 1f read as little-endian words), timestamp
// 1700000000000. The block state is built from it
// as from any job: header words 0 to 3 the pre-PoW hash, word 4 the timestamp,
// words 5 to 8 zero, the nonce in the tenth input word. The target (zero) and the
// nonce limits (every bit free) play no part in a check value.
#pragma once

#include "common/error.hpp"
#include "pow/pow.hpp"

namespace zelvo::pow {

BlockInput benchmark_job();

// The job's block state; fails only if its matrix could not be derived, which
// does not happen for this job.
Result<BlockState> benchmark_state();

}  // namespace zelvo::pow
