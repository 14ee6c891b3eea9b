#include "pow/benchmark_job.hpp"

namespace zelvo::pow {

BlockInput benchmark_job() {
    BlockInput job;
    job.pre_pow_hash = {0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull, 0x1716151413121110ull, 0x1f1e1d1c1b1a1918ull};
    job.timestamp = 1700000000000ull;
    return job;
}

Result<BlockState> benchmark_state() { return BlockState::create(benchmark_job()); }

Uint256 check_value_of(const BlockState& state, std::uint64_t first, std::uint64_t count) {
    Uint256 sum;
    for (std::uint64_t i = 0; i < count; ++i) sum ^= state.calculate_pow(first + i);
    return sum;
}

}  // namespace zelvo::pow
