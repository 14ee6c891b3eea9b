// The per-job block state and the three stages of one proof-of-work value.
#include "pow/pow.hpp"

#include "pow/keccak_round.hpp"

namespace zelvo::pow {

Result<BlockState> BlockState::create(const BlockInput& job) {
    auto matrix = PowMatrix::generate(job.pre_pow_hash);
    if (!matrix) return std::move(matrix).error();

    BlockState state;
    state.matrix = std::make_shared<const PowMatrix>(std::move(matrix).value());
    auto bytes = std::make_shared<MatrixBytes>();
    for (std::size_t r = 0; r < 64; ++r) {
        for (std::size_t c = 0; c < 64; ++c) {
            (*bytes)[64 * r + c] = static_cast<std::uint8_t>(state.matrix->rows[r][c]);
        }
    }
    state.matrix_bytes = std::move(bytes);
    state.target = job.target;
    for (std::size_t i = 0; i < 4; ++i) state.hash_header[i] = job.pre_pow_hash[i];
    state.hash_header[4] = job.timestamp;
    // Header words 5 to 8 are zero, so only lanes 0 to 4 change; the nonce goes into
    // lane 9 per hash.
    state.keccak_state = kPowP;
    for (std::size_t i = 0; i < state.hash_header.size(); ++i) state.keccak_state[i] ^= state.hash_header[i];
    state.keccak_first_round = keccak::first_round_shared(state.keccak_state);
    state.nonce_mask = job.nonce_mask;
    state.nonce_fixed = job.nonce_fixed;
    return state;
}

Uint256 BlockState::calculate_pow(std::uint64_t nonce) const noexcept {
    const Hash32 keccak = keccak_stage(keccak_state, nonce);
    const Hash32 mixed = matrix->heavy_hash(keccak);
    return Uint256::from_bytes(zelvo_heavy_hash(mixed));
}

}  // namespace zelvo::pow
