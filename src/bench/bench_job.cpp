/*
 * Builds the one fixed input that the benchmark hashes, and derives from it the block state its
 * workers share.
 */
#include "bench/bench_job.hpp"

namespace zelvo::bench {

pow::BlockInput benchmark_job() {
    pow::BlockInput job;
    job.pre_pow_hash = {0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull, 0x1716151413121110ull, 0x1f1e1d1c1b1a1918ull};
    job.timestamp = 1700000000000ull;
    return job;
}

Result<pow::BlockState> benchmark_state() { return pow::BlockState::create(benchmark_job()); }

}  // namespace zelvo::bench
