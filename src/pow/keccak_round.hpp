// One Keccak-f[1600] round, written once over the lane type.
//
// `Lane` is std::uint64_t for the scalar path; a vector type with the usual bitwise
// operators and per-element shifts (a GCC vector of 64-bit integers) gives several
// independent states at once, one per element. The round reads `a` and writes `e`,
// so a permutation alternates between two state arrays and needs no copy back.
#pragma once

#include <array>
#include <cstdint>

namespace zelvo::pow::keccak {

inline constexpr std::array<std::uint64_t, 24> kRoundConstants = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808a, 0x8000000080008000,
    0x000000000000808b, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008a, 0x0000000000000088, 0x0000000080008009, 0x000000008000000a,
    0x000000008000808b, 0x800000000000008b, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800a, 0x800000008000000a,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};

template <int N, class Lane>
inline Lane rotl(Lane x) {
    if constexpr (N == 0) {
        return x;
    } else {
        return (x << N) | (x >> (64 - N));
    }
}

// Lane index x + 5y. Theta, then rho and pi folded into the reads of each output
// plane, then chi and iota.
template <class Lane>
inline void round(const Lane* a, Lane* e, Lane rc) {
    const Lane c0 = a[0] ^ a[5] ^ a[10] ^ a[15] ^ a[20];
    const Lane c1 = a[1] ^ a[6] ^ a[11] ^ a[16] ^ a[21];
    const Lane c2 = a[2] ^ a[7] ^ a[12] ^ a[17] ^ a[22];
    const Lane c3 = a[3] ^ a[8] ^ a[13] ^ a[18] ^ a[23];
    const Lane c4 = a[4] ^ a[9] ^ a[14] ^ a[19] ^ a[24];
    const Lane d0 = c4 ^ rotl<1>(c1);
    const Lane d1 = c0 ^ rotl<1>(c2);
    const Lane d2 = c1 ^ rotl<1>(c3);
    const Lane d3 = c2 ^ rotl<1>(c4);
    const Lane d4 = c3 ^ rotl<1>(c0);

    Lane b0, b1, b2, b3, b4;

    b0 = rotl<0>(a[0] ^ d0);
    b1 = rotl<44>(a[6] ^ d1);
    b2 = rotl<43>(a[12] ^ d2);
    b3 = rotl<21>(a[18] ^ d3);
    b4 = rotl<14>(a[24] ^ d4);
    e[0] = b0 ^ (~b1 & b2) ^ rc;
    e[1] = b1 ^ (~b2 & b3);
    e[2] = b2 ^ (~b3 & b4);
    e[3] = b3 ^ (~b4 & b0);
    e[4] = b4 ^ (~b0 & b1);

    b0 = rotl<28>(a[3] ^ d3);
    b1 = rotl<20>(a[9] ^ d4);
    b2 = rotl<3>(a[10] ^ d0);
    b3 = rotl<45>(a[16] ^ d1);
    b4 = rotl<61>(a[22] ^ d2);
    e[5] = b0 ^ (~b1 & b2);
    e[6] = b1 ^ (~b2 & b3);
    e[7] = b2 ^ (~b3 & b4);
    e[8] = b3 ^ (~b4 & b0);
    e[9] = b4 ^ (~b0 & b1);

    b0 = rotl<1>(a[1] ^ d1);
    b1 = rotl<6>(a[7] ^ d2);
    b2 = rotl<25>(a[13] ^ d3);
    b3 = rotl<8>(a[19] ^ d4);
    b4 = rotl<18>(a[20] ^ d0);
    e[10] = b0 ^ (~b1 & b2);
    e[11] = b1 ^ (~b2 & b3);
    e[12] = b2 ^ (~b3 & b4);
    e[13] = b3 ^ (~b4 & b0);
    e[14] = b4 ^ (~b0 & b1);

    b0 = rotl<27>(a[4] ^ d4);
    b1 = rotl<36>(a[5] ^ d0);
    b2 = rotl<10>(a[11] ^ d1);
    b3 = rotl<15>(a[17] ^ d2);
    b4 = rotl<56>(a[23] ^ d3);
    e[15] = b0 ^ (~b1 & b2);
    e[16] = b1 ^ (~b2 & b3);
    e[17] = b2 ^ (~b3 & b4);
    e[18] = b3 ^ (~b4 & b0);
    e[19] = b4 ^ (~b0 & b1);

    b0 = rotl<62>(a[2] ^ d2);
    b1 = rotl<55>(a[8] ^ d3);
    b2 = rotl<39>(a[14] ^ d4);
    b3 = rotl<41>(a[15] ^ d0);
    b4 = rotl<2>(a[21] ^ d1);
    e[20] = b0 ^ (~b1 & b2);
    e[21] = b1 ^ (~b2 & b3);
    e[22] = b2 ^ (~b3 & b4);
    e[23] = b3 ^ (~b4 & b0);
    e[24] = b4 ^ (~b0 & b1);
}

// All 24 rounds on `a` in place; `broadcast` turns a round constant into a Lane.
template <class Lane, class Broadcast>
inline void permute(Lane* a, Broadcast broadcast) {
    Lane e[25];
    for (std::size_t i = 0; i < 24; i += 2) {
        round(a, e, broadcast(kRoundConstants[i]));
        round(e, a, broadcast(kRoundConstants[i + 1]));
    }
}

}  // namespace zelvo::pow::keccak
