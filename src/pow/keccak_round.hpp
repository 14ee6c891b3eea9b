// One Keccak-f[1600] round, written once over the lane type.
//
// `Lane` is std::uint64_t for the scalar path; a vector type with the usual bitwise
// operators and per-element shifts (a GCC vector of 64-bit integers) gives several
// independent states at once, one per element. The round reads `a` and writes `e`,
// so a permutation alternates between two state arrays and needs no copy back.
//
// `Ops` supplies chi and the rotations; PlainOps spells them with the operators, and
// an instruction set with a three-input logic instruction gives chi one instruction,
// one without a rotate instruction gives the byte-sized rotations one shuffle. Each
// instruction-set file passes an Ops type of its own, declared in its anonymous
// namespace, so that every instantiation stays in the file built with that set's
// flags.
//
// The order of the work is chosen for out-of-order vector units: theta's column
// terms first, then one output plane at a time (five lanes fetched, given their
// column term, rotated, and put through chi), so that rotations and logic reach the
// processor mixed rather than as long runs of one kind. The same order leaves few
// lanes live at once.
//
// Besides the whole permutation, the vector variants use two shortcuts that give
// the same lanes 0 to 3: the first round of states that differ only in lane 9 (the
// nonce), from the part they share, and a last round that makes only lanes 0 to 3.
// They may also run several states side by side, taking turns round by round, and
// carry each round's column parities into the next (see permute_nonces).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace zelvo::pow::keccak {

inline constexpr std::array<std::uint64_t, 24> kRoundConstants = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808a, 0x8000000080008000,
    0x000000000000808b, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008a, 0x0000000000000088, 0x0000000080008009, 0x000000008000000a,
    0x000000008000808b, 0x800000000000008b, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800a, 0x800000008000000a,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};

// Rho and pi, for lane index x + 5y: lane k of output plane p is made from lane
// kSource[5p + k], rotated left by kRho[5p + k].
inline constexpr int kSource[25] = {0, 6, 12, 18, 24, 3, 9, 10, 16, 22, 1, 7, 13, 19, 20,
                                    4, 5, 11, 17, 23, 2, 8, 14, 15, 21};
inline constexpr int kRho[25] = {0,  44, 43, 21, 14, 28, 20, 3,  45, 61, 1,  6, 25,
                                 8,  18, 27, 36, 10, 15, 56, 62, 55, 39, 41, 2};

template <int N, class Lane>
inline Lane rotl(Lane x) {
    if constexpr (N == 0) {
        return x;
    } else {
        return (x << N) | (x >> (64 - N));
    }
}

struct PlainOps {
    // Whether permute_nonces gathers each round's column parities while its planes are
    // made, instead of from the whole state at the start of the next round.
    static constexpr bool kCarryParities = false;

    // Chi of one lane: a ^ (~b & c).
    template <class Lane>
    static Lane chi(Lane a, Lane b, Lane c) {
        return a ^ (~b & c);
    }

    template <int N, class Lane>
    static Lane rotl(Lane x) {
        return keccak::rotl<N>(x);
    }
};

// The column parities c[x] of a state.
template <class Ops, class Lane>
inline void parities(const Lane* a, Lane* c) {
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
}

// Theta's column terms: d[x] = c[x - 1] ^ rotl<1>(c[x + 1]), c the column parities.
// Worked out in an order that lets each parity go as soon as both its uses are done.
template <class Ops, class Lane>
inline void theta_terms(const Lane* c, Lane* d) {
    d[0] = c[4] ^ Ops::template rotl<1>(c[1]);
    d[2] = c[1] ^ Ops::template rotl<1>(c[3]);
    d[4] = c[3] ^ Ops::template rotl<1>(c[0]);
    d[1] = c[0] ^ Ops::template rotl<1>(c[2]);
    d[3] = c[2] ^ Ops::template rotl<1>(c[4]);
}

// Theta, rho and pi for output plane P: b[k] is the lane chi reads at x = k.
template <int P, class Ops, class Lane>
inline void plane_lanes(const Lane* a, const Lane* d, Lane* b) {
    constexpr const int* source = kSource + 5 * P;
    constexpr const int* rho = kRho + 5 * P;
    b[0] = Ops::template rotl<rho[0]>(a[source[0]] ^ d[source[0] % 5]);
    b[1] = Ops::template rotl<rho[1]>(a[source[1]] ^ d[source[1] % 5]);
    b[2] = Ops::template rotl<rho[2]>(a[source[2]] ^ d[source[2] % 5]);
    b[3] = Ops::template rotl<rho[3]>(a[source[3]] ^ d[source[3] % 5]);
    b[4] = Ops::template rotl<rho[4]>(a[source[4]] ^ d[source[4] % 5]);
}

// Chi for one output plane.
template <class Ops, class Lane>
inline void chi_plane(const Lane* b, Lane* e) {
    e[0] = Ops::chi(b[0], b[1], b[2]);
    e[1] = Ops::chi(b[1], b[2], b[3]);
    e[2] = Ops::chi(b[2], b[3], b[4]);
    e[3] = Ops::chi(b[3], b[4], b[0]);
    e[4] = Ops::chi(b[4], b[0], b[1]);
}

template <int P, class Ops, class Lane>
inline void round_plane(const Lane* a, const Lane* d, Lane* e) {
    Lane b[5];
    plane_lanes<P, Ops>(a, d, b);
    chi_plane<Ops>(b, e + 5 * P);
}

template <class Ops, class Lane>
inline void round(const Lane* a, Lane* e, Lane rc) {
    Lane c[5];
    Lane d[5];
    parities<Ops>(a, c);
    theta_terms<Ops>(c, d);
    round_plane<0, Ops>(a, d, e);
    round_plane<1, Ops>(a, d, e);
    round_plane<2, Ops>(a, d, e);
    round_plane<3, Ops>(a, d, e);
    round_plane<4, Ops>(a, d, e);
    e[0] ^= rc;
}

// The same round, given the column parities `c` of `a` and leaving those of `e` in
// `c_next`. The parities are gathered as the planes come out of chi, so that the next
// round's theta waits only for the last plane's XOR into them rather than for all
// five XORs of every column.
template <class Ops, class Lane>
inline void round_carrying_parities(const Lane* a, const Lane* c, Lane* e, Lane* c_next, Lane rc) {
    Lane d[5];
    theta_terms<Ops>(c, d);
    round_plane<0, Ops>(a, d, e);
    e[0] ^= rc;
    round_plane<1, Ops>(a, d, e);
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) c_next[x] = e[x] ^ e[x + 5];
    round_plane<2, Ops>(a, d, e);
    round_plane<3, Ops>(a, d, e);
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) c_next[x] = c_next[x] ^ e[x + 10] ^ e[x + 15];
    round_plane<4, Ops>(a, d, e);
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) c_next[x] = c_next[x] ^ e[x + 20];
}

// All 24 rounds on `a` in place; `broadcast` turns a round constant into a Lane.
template <class Ops, class Lane, class Broadcast>
inline void permute(Lane* a, Broadcast broadcast) {
    Lane e[25];
    for (std::size_t i = 0; i < 24; i += 2) {
        round<Ops>(a, e, broadcast(kRoundConstants[i]));
        round<Ops>(e, a, broadcast(kRoundConstants[i + 1]));
    }
}

// Theta, rho and pi of a whole state: b[5p + k] is the lane chi reads at x = k of
// output plane p. Linear over GF(2): the b of a ^ a' is the b of a ^ the b of a'.
template <class Ops, class Lane>
inline void linear(const Lane* a, Lane* b) {
    Lane c[5];
    Lane d[5];
    parities<Ops>(a, c);
    theta_terms<Ops>(c, d);
    plane_lanes<0, Ops>(a, d, b);
    plane_lanes<1, Ops>(a, d, b + 5);
    plane_lanes<2, Ops>(a, d, b + 10);
    plane_lanes<3, Ops>(a, d, b + 15);
    plane_lanes<4, Ops>(a, d, b + 20);
}

// The b of the first round of `shared` with lane 9 left as it is, once per batch
// for first_round(). Defined in keccak.cpp, built for the baseline processor, so
// that no copy built for a wider instruction set can stand in for it.
std::array<std::uint64_t, 25> first_round_shared(const std::array<std::uint64_t, 25>& shared) noexcept;

// The nonce's part of b lane I in the first round. Theta of a state that is zero but
// for the nonce in lane 9 gives lane 9 the nonce, the lanes of column 0 the nonce too
// (through the parity of column 4), and those of column 3 the nonce rotated by one
// (through the same parity); every other lane stays zero. Rho then rotates each of
// these 11 lanes, and pi puts it at I.
template <int I, class Ops, class Lane>
inline void add_nonce(Lane* b, Lane nonce) {
    constexpr int source = kSource[I];
    if constexpr (source % 5 == 0 || source == 9) {
        b[I] = b[I] ^ Ops::template rotl<kRho[I]>(nonce);
    } else if constexpr (source % 5 == 3) {
        b[I] = b[I] ^ Ops::template rotl<(kRho[I] + 1) % 64>(nonce);
    }
}

// The first round of `shared` with `nonce` XORed into lane 9, where `shared_b` is
// first_round_shared(shared). Theta, rho and pi are linear, so their b is that of the
// shared state XORed with that of the nonce alone.
template <class Ops, class Lane, class Broadcast>
inline void first_round(const std::array<std::uint64_t, 25>& shared_b, Lane nonce, Lane* e, Broadcast broadcast) {
    Lane b[25];
#pragma GCC unroll 25
    for (std::size_t i = 0; i < 25; ++i) b[i] = broadcast(shared_b[i]);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (add_nonce<I, Ops>(b, nonce), ...);
    }(std::make_index_sequence<25>{});
#pragma GCC unroll 5
    for (int p = 0; p < 5; ++p) chi_plane<Ops>(b + 5 * p, e + 5 * p);
    e[0] ^= broadcast(kRoundConstants[0]);
}

// The last round, when only lanes 0 to 3 are read: theta needs every column, but
// rho, pi and chi only the first output plane.
template <class Ops, class Lane>
inline void last_round_lanes_0_to_3(const Lane* a, Lane* out, Lane rc) {
    Lane c[5];
    Lane d[5];
    parities<Ops>(a, c);
    theta_terms<Ops>(c, d);
    Lane b[5];
    plane_lanes<0, Ops>(a, d, b);
    out[0] = Ops::chi(b[0], b[1], b[2]) ^ rc;
    out[1] = Ops::chi(b[1], b[2], b[3]);
    out[2] = Ops::chi(b[2], b[3], b[4]);
    out[3] = Ops::chi(b[3], b[4], b[0]);
}

// Lanes 0 to 3 of the permutation of `shared` with each element of nonce[s] XORed
// into lane 9, for N states s, the first and last rounds shortened as above.
//
// The states take turns round by round. A round is wide in the middle (25 lanes
// to work on) but narrow at its ends: theta needs the parities of every lane of the
// round before. One state alone leaves the vector units waiting there; the others'
// rounds fill the wait. The loop over the states is left rolled: where the state does
// not fit in the registers anyway, the short body runs better than one unrolled
// (measured); where it fits, pass N = 1.
template <class Ops, std::size_t N, class Lane, class Broadcast>
inline void permute_nonces(const std::array<std::uint64_t, 25>& shared_b, const Lane* nonce, Lane (*out)[4],
                           Broadcast broadcast) {
    Lane a[N][25];
    Lane e[N][25];
    for (std::size_t s = 0; s < N; ++s) first_round<Ops>(shared_b, nonce[s], a[s], broadcast);
    if constexpr (Ops::kCarryParities) {
        Lane c[N][5];
        Lane c_next[N][5];
        for (std::size_t s = 0; s < N; ++s) parities<Ops>(a[s], c[s]);
        for (std::size_t i = 1; i < 23; i += 2) {
            for (std::size_t s = 0; s < N; ++s) {
                round_carrying_parities<Ops>(a[s], c[s], e[s], c_next[s], broadcast(kRoundConstants[i]));
            }
            for (std::size_t s = 0; s < N; ++s) {
                round_carrying_parities<Ops>(e[s], c_next[s], a[s], c[s], broadcast(kRoundConstants[i + 1]));
            }
        }
    } else {
        for (std::size_t i = 1; i < 23; i += 2) {
            for (std::size_t s = 0; s < N; ++s) round<Ops>(a[s], e[s], broadcast(kRoundConstants[i]));
            for (std::size_t s = 0; s < N; ++s) round<Ops>(e[s], a[s], broadcast(kRoundConstants[i + 1]));
        }
    }
    for (std::size_t s = 0; s < N; ++s) last_round_lanes_0_to_3<Ops>(a[s], out[s], broadcast(kRoundConstants[23]));
}

}  // namespace zelvo::pow::keccak
