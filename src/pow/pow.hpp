// The proof of work: the job's matrix, the per-job block state, and the three
// stages of one hash (Keccak stage, matrix product, keyed BLAKE3).
//
// This is the readable reference path. Faster variants hash many nonces per call
// and must give the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "common/error.hpp"
#include "pow/uint256.hpp"

namespace zelvo::pow {

using Hash32 = std::array<std::uint8_t, 32>;
using KeccakState = std::array<std::uint64_t, 25>;
// The matrix entries narrowed to one byte each, row-major: the layout the vector
// products read.
using MatrixBytes = std::array<std::uint8_t, 64 * 64>;

// The fixed initial Keccak-f[1600] state.
extern const KeccakState kPowP;

// Keccak-f[1600], 24 rounds, in place.
void keccak_f1600(KeccakState& state) noexcept;

// 64 x 64 matrix of 4-bit entries (held in 16 bits), row-major.
struct PowMatrix {
    std::array<std::array<std::uint16_t, 64>, 64> rows{};

    // Full-rank matrix from the pre-PoW hash (xoshiro256++ seeded directly with its
    // four words). Fails for a seed that never yields a full-rank candidate within
    // the attempt bound (e.g. an all-zero hash).
    static Result<PowMatrix> generate(const std::array<std::uint64_t, 4>& pre_pow_hash);

    // Rank of a candidate (0..64), by floating-point elimination without row exchanges.
    static int rank(const std::array<std::array<std::uint16_t, 64>, 64>& candidate);

    // The product of the matrix with the 64 nibbles of `input`, XORed into it.
    Hash32 heavy_hash(std::span<const std::uint8_t, 32> input) const noexcept;

    const std::uint16_t* data() const noexcept { return &rows[0][0]; }
};

// Keyed BLAKE3 ("ZelvoHeavyHash" padded with zeros) of 32 bytes: one compression.
Hash32 zelvo_heavy_hash(std::span<const std::uint8_t, 32> input) noexcept;

// Lanes 0..3 of Keccak-f[1600](state with the nonce XORed into lane 9), little-endian.
Hash32 keccak_stage(const KeccakState& keccak_state, std::uint64_t nonce) noexcept;

// What a block state is built from: the proof-of-work fields of a job.
struct BlockInput {
    std::array<std::uint64_t, 4> pre_pow_hash{};
    std::uint64_t timestamp = 0;
    Uint256 target;
    std::uint64_t nonce_mask = ~std::uint64_t{0};
    std::uint64_t nonce_fixed = 0;
};

// The immutable per-job state shared by all mining threads. Copies share the
// matrix.
struct BlockState {
    std::shared_ptr<const PowMatrix> matrix;
    Uint256 target;
    std::array<std::uint64_t, 9> hash_header{};
    KeccakState keccak_state{};
    std::uint64_t nonce_mask = 0;
    std::uint64_t nonce_fixed = 0;
    // `matrix` as bytes, made with it once per job for the vector variants of the
    // batch. Whoever puts another matrix into a state resets this; when it is empty
    // the variants narrow `matrix` on every call.
    std::shared_ptr<const MatrixBytes> matrix_bytes;
    // What the first Keccak round makes of keccak_state before the nonce is added
    // (keccak::first_round_shared), made with it once per job for the vector variants.
    // Whoever changes keccak_state resets this; when it is empty the variants make it
    // on every call.
    std::optional<std::array<std::uint64_t, 25>> keccak_first_round;

    // Builds the header, the matrix (and its bytes) and the precomputed Keccak state.
    // Fails only when the matrix cannot be derived (see PowMatrix::generate).
    static Result<BlockState> create(const BlockInput& job);

    Uint256 calculate_pow(std::uint64_t nonce) const noexcept;
};

}  // namespace zelvo::pow
