// The job's 64 x 64 matrix: derivation from the pre-PoW hash, the rank test, and the
// per-nonce product.
#include <bit>
#include <cmath>
#include <string>

#include "pow/matrix_detail.hpp"
#include "pow/pow.hpp"

namespace zelvo::pow {

namespace {

using detail::Candidate;

constexpr double kPivotThreshold = 1e-9;

// xoshiro256++, seeded with the four words as they are.
class Xoshiro256pp {
public:
    explicit Xoshiro256pp(const std::array<std::uint64_t, 4>& seed) noexcept : s_(seed) {}

    // The all-zero state maps to itself and only outputs zeros.
    bool stuck() const noexcept { return (s_[0] | s_[1] | s_[2] | s_[3]) == 0; }

    std::uint64_t next() noexcept {
        const std::uint64_t result = std::rotl(s_[0] + s_[3], 23) + s_[0];
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = std::rotl(s_[3], 45);
        return result;
    }

private:
    std::array<std::uint64_t, 4> s_;
};

// Row by row, four outputs per row, least significant nibble first.
void fill(Xoshiro256pp& rng, Candidate& m) noexcept {
    for (auto& row : m) {
        for (std::size_t c = 0; c < 64; c += 16) {
            const std::uint64_t v = rng.next();
            for (std::size_t n = 0; n < 16; ++n) {
                row[c + n] = static_cast<std::uint16_t>((v >> (4 * n)) & 0xF);
            }
        }
    }
}

}  // namespace

int PowMatrix::rank(const Candidate& candidate) {
    double a[64][64];
    bool row_used[64] = {};
    for (std::size_t r = 0; r < 64; ++r) {
        for (std::size_t c = 0; c < 64; ++c) a[r][c] = candidate[r][c];
    }

    int rank = 0;
    for (std::size_t i = 0; i < 64; ++i) {
        std::size_t j = 0;
        while (j < 64 && (row_used[j] || !(std::fabs(a[j][i]) > kPivotThreshold))) ++j;
        if (j == 64) continue;

        ++rank;
        row_used[j] = true;
        for (std::size_t k = i + 1; k < 64; ++k) a[j][k] /= a[j][i];
        for (std::size_t m = 0; m < 64; ++m) {
            if (m == j || !(std::fabs(a[m][i]) > kPivotThreshold)) continue;
            for (std::size_t k = i + 1; k < 64; ++k) a[m][k] -= a[j][k] * a[m][i];
        }
    }
    return rank;
}

Result<PowMatrix> PowMatrix::generate(const std::array<std::uint64_t, 4>& pre_pow_hash) {
    return detail::generate_matrix(pre_pow_hash, &PowMatrix::rank);
}

namespace detail {

// A rejected candidate's outputs are consumed: the next candidate continues the stream.
Result<PowMatrix> generate_matrix(const std::array<std::uint64_t, 4>& pre_pow_hash, RankFn rank) {
    Xoshiro256pp rng(pre_pow_hash);
    if (rng.stuck()) {
        return Error::msg("Unusable job: its pre-PoW hash is zero, which yields no full-rank matrix");
    }
    PowMatrix matrix;
    for (int attempt = 0; attempt < kMaxMatrixCandidates; ++attempt) {
        fill(rng, matrix.rows);
        if (rank(matrix.rows) == 64) return matrix;
    }
    return Error::msg("Unusable job: its pre-PoW hash yields no full-rank matrix within " +
                      std::to_string(kMaxMatrixCandidates) + " candidates");
}

}  // namespace detail

Hash32 PowMatrix::heavy_hash(std::span<const std::uint8_t, 32> input) const noexcept {
    // High nibble first; 16-bit lanes hold every product and sum exactly (at most 14400).
    alignas(32) std::uint16_t v[64];
    for (std::size_t i = 0; i < 32; ++i) {
        v[2 * i] = static_cast<std::uint16_t>(input[i] >> 4);
        v[2 * i + 1] = static_cast<std::uint16_t>(input[i] & 0xF);
    }

    Hash32 out;
    for (std::size_t i = 0; i < 32; ++i) {
        const std::uint16_t* even = rows[2 * i].data();
        const std::uint16_t* odd = rows[2 * i + 1].data();
        std::uint16_t s_even = 0;
        std::uint16_t s_odd = 0;
        for (std::size_t c = 0; c < 64; ++c) {
            s_even = static_cast<std::uint16_t>(s_even + even[c] * v[c]);
            s_odd = static_cast<std::uint16_t>(s_odd + odd[c] * v[c]);
        }
        const unsigned product = ((s_even >> 10) << 4) | (s_odd >> 10);
        out[i] = static_cast<std::uint8_t>(input[i] ^ product);
    }
    return out;
}

}  // namespace zelvo::pow
