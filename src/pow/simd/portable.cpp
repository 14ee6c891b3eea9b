// The portable variant: the single-nonce reference path, once per nonce. It stays the
// yardstick every vector variant is tested against.
#include "pow/simd/tables.hpp"

namespace zelvo::pow::simd {
namespace {

constexpr std::size_t kWidth = 8;

// Writes exactly count values, and none when count is 0, so a short batch leaves the rest of
// values alone and needs no pad nonces.
void pow_many(const BlockState& state, const std::uint64_t* nonces, std::size_t count, Uint256* values) noexcept {
    for (std::size_t i = 0; i < count; ++i) values[i] = state.calculate_pow(nonces[i]);
}

// The stage functions take no count: each fills all kWidth lanes, so nonces must point to at least
// 8 entries.
void keccak_many(const KeccakState& keccak_state, const std::uint64_t* nonces, HashWords& out) noexcept {
    for (std::size_t i = 0; i < kWidth; ++i) out.set(i, keccak_stage(keccak_state, nonces[i]));
}

void product_many(const BlockState& state, const HashWords& in, HashWords& out) noexcept {
    for (std::size_t i = 0; i < kWidth; ++i) out.set(i, state.matrix->heavy_hash(in.get(i)));
}

void blake3_many(const HashWords& in, HashWords& out) noexcept {
    for (std::size_t i = 0; i < kWidth; ++i) out.set(i, zelvo_heavy_hash(in.get(i)));
}

}  // namespace

Hash32 HashWords::get(std::size_t n) const noexcept {
    Hash32 hash;
    for (std::size_t i = 0; i < 8; ++i) {
        for (std::size_t b = 0; b < 4; ++b) hash[4 * i + b] = static_cast<std::uint8_t>(words[i][n] >> (8 * b));
    }
    return hash;
}

void HashWords::set(std::size_t n, const Hash32& hash) noexcept {
    for (std::size_t i = 0; i < 8; ++i) {
        // Each byte is widened before its shift; as a promoted int, a byte of 0x80 or more shifted
        // by 24 would reach the sign bit.
        words[i][n] = std::uint32_t{hash[4 * i]} | std::uint32_t{hash[4 * i + 1]} << 8 |
                  std::uint32_t{hash[4 * i + 2]} << 16 | std::uint32_t{hash[4 * i + 3]} << 24;
    }
}

// The result points into state or into scratch, so both must outlive its use; scratch stays
// unwritten when the state has its own bytes.
const std::uint8_t* matrix_bytes(const BlockState& state, MatrixBytes& scratch) noexcept {
    if (state.matrix_bytes) return state.matrix_bytes->data();
    for (std::size_t r = 0; r < 64; ++r) {
        // Row-major order: row 1, column 2 lands at index 66.
        for (std::size_t c = 0; c < 64; ++c) scratch[64 * r + c] = static_cast<std::uint8_t>(state.matrix->rows[r][c]);
    }
    return scratch.data();
}

const Variant kPortableVariant = {
    Level::Portable, "portable", kWidth, &pow_many, &keccak_many, &product_many, &blake3_many,
};

}  // namespace zelvo::pow::simd
