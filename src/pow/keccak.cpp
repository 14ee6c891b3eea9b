// The Keccak stage: the fixed initial state, the permutation and the per-nonce squeeze.
#include "pow/keccak_round.hpp"
#include "pow/pow.hpp"

namespace zelvo::pow {

// Starting lanes, indexed x + 5y: BlockState::create XORs the header into lanes 0 to 4, and the
// nonce later goes into lane 9.
const KeccakState kPowP = {
    0x113cff0da1f6d83d, 0x29bf8855b7027e3c, 0x1e5f2e720efb44d2, 0x1ba5a4a3f59869a0,
    0x7b2fafca875e2d65, 0x4aef61d629dce246, 0x183a981ead415b10, 0x776bf60c789bc29c,
    0xf8ebf13388663140, 0x2e651c3c43285ff0, 0x0f96070540f14a0a, 0x44e367875b299152,
    0xec70f1a425b13715, 0xe6c85d8f82e9da89, 0xb21a601f85b4b223, 0x3485549064a36a46,
    0x0f06dd1c7a2f851a, 0xc1a2021d563bb142, 0xba1de5e4451668e4, 0xd102574105095f8d,
    0x89ca4e849bcecf4a, 0x48b09427a8742edb, 0xb1fcce9ce78b5272, 0x5d1129cf82afa5bc,
    0x02b97c786f824383,
};

void keccak_f1600(KeccakState& state) noexcept {
    // A lane is one plain integer here, so the broadcast returns the round constant unchanged.
    keccak::permute<keccak::PlainOps>(state.data(), [](std::uint64_t rc) { return rc; });
}

namespace keccak {

std::array<std::uint64_t, 25> first_round_shared(const std::array<std::uint64_t, 25>& shared) noexcept {
    std::array<std::uint64_t, 25> b;
    // Stops before chi, which is not linear: the nonce's share must be XORed in first.
    linear<PlainOps>(shared.data(), b.data());
    return b;
}

}  // namespace keccak

Hash32 keccak_stage(const KeccakState& keccak_state, std::uint64_t nonce) noexcept {
    // Works on a copy, so the caller's state serves the next nonce unchanged.
    KeccakState state = keccak_state;
    state[9] ^= nonce;
    keccak_f1600(state);
    Hash32 out;
    for (std::size_t lane = 0; lane < 4; ++lane) {
        for (std::size_t b = 0; b < 8; ++b) {
            // Shifts fix little-endian output on any host: a lane of 0x0102 gives bytes 0x02,
            // 0x01, then zeros.
            out[8 * lane + b] = static_cast<std::uint8_t>(state[lane] >> (8 * b));
        }
    }
    return out;
}

}  // namespace zelvo::pow
