// The AVX2 variant: 16 nonces per call, as two halves of 8 (see vector_variant.hpp).
//
//   Keccak    4-lane permutations (one nonce per 64-bit element), four of them
//             taking turns round by round; the first round starts from what all
//             nonces share, lane 9 gets the nonces.
//   product   one nonce per 32-bit element; vpmaddubsw multiplies the nonce's four
//             nibbles with a broadcast 4-byte piece of a matrix row and adds them in
//             pairs, and the 16-bit sums (at most 14400) accumulate without loss.
//   BLAKE3    one compression per 32-bit element, the two halves interleaved.
//
// Between the stages the data stays as eight vectors of 32-bit words per half (word
// w of every nonce in vector w).
#include <immintrin.h>

#include <cstring>

#include "pow/simd/vector_variant.hpp"

namespace zelvo::pow::simd {
namespace {

using U64x4 = std::uint64_t __attribute__((vector_size(32)));
using U32x8 = std::uint32_t __attribute__((vector_size(32)));

inline U64x4 broadcast64(std::uint64_t x) { return U64x4{} + x; }

// Rotations without a rotate instruction: two shifts and an OR, but one byte shuffle
// for the rotations by 8 and 56 (rho has one of each), and for the rotation by 1 of
// theta's terms an add in place of the left shift (x + x), as adds issue on more of
// the vector ports than shifts.
struct KeccakOps : keccak::PlainOps {
    // The states of the four permutations do not fit in sixteen registers anyway;
    // carrying the parities shortens the wait at the end of each round.
    static constexpr bool kCarryParities = true;

    template <int N>
    static U64x4 rotl(U64x4 x) {
        if constexpr (N == 8) {
            const __m256i bytes = _mm256_set_epi64x(0x0e0d0c0b0a09080f, 0x0605040302010007, 0x0e0d0c0b0a09080f,
                                                    0x0605040302010007);
            return U64x4(_mm256_shuffle_epi8(__m256i(x), bytes));
        } else if constexpr (N == 56) {
            const __m256i bytes = _mm256_set_epi64x(0x080f0e0d0c0b0a09, 0x0007060504030201, 0x080f0e0d0c0b0a09,
                                                    0x0007060504030201);
            return U64x4(_mm256_shuffle_epi8(__m256i(x), bytes));
        } else if constexpr (N == 1) {
            return U64x4(_mm256_or_si256(_mm256_add_epi64(__m256i(x), __m256i(x)), _mm256_srli_epi64(__m256i(x), 63)));
        } else {
            return keccak::rotl<N>(x);
        }
    }
};

// Lanes 0 to 3 of the permutation for 16 nonces: four states of four, taking turns
// (see keccak::permute_nonces). Flattened: the rounds inline into one body (out of
// line, each round is a call).
[[gnu::flatten]] void keccak_4x4(const std::array<std::uint64_t, 25>& shared_b, const std::uint64_t* nonces,
                                 U64x4 (*out)[4]) {
    U64x4 n[4];
    std::memcpy(n, nonces, sizeof n);
    keccak::permute_nonces<KeccakOps, 4>(shared_b, n, out, [](std::uint64_t x) { return broadcast64(x); });
}

// Keccak for both halves, as eight vectors of 32-bit words each: word 2l is the low
// half of lane l, word 2l + 1 the high half. Half h is states 2h and 2h + 1.
inline void keccak16(const std::array<std::uint64_t, 25>& shared_b, const std::uint64_t* nonces,
                     __m256i (&words)[2][8]) {
    U64x4 lanes[4][4];
    keccak_4x4(shared_b, nonces, lanes);
    const __m256i halves = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    for (std::size_t h = 0; h < 2; ++h) {
        for (std::size_t l = 0; l < 4; ++l) {
            const __m256i a = _mm256_permutevar8x32_epi32(__m256i(lanes[2 * h][l]), halves);
            const __m256i b = _mm256_permutevar8x32_epi32(__m256i(lanes[2 * h + 1][l]), halves);
            words[h][2 * l] = _mm256_permute2x128_si256(a, b, 0x20);
            words[h][2 * l + 1] = _mm256_permute2x128_si256(a, b, 0x31);
        }
    }
}

// Nibbles of bytes 0, 1 (`high_pair` false) or 2, 3 of each word, in product order:
// high nibble of byte 0, low nibble of byte 0, high of byte 1, low of byte 1.
inline __m256i nibbles(__m256i words, bool high_pair) {
    const __m256i shuffle = high_pair ? _mm256_set_epi64x(0x0f0f0e0e0b0b0a0a, 0x0707060603030202,
                                                          0x0f0f0e0e0b0b0a0a, 0x0707060603030202)
                                      : _mm256_set_epi64x(0x0d0d0c0c09090808, 0x0505040401010000,
                                                          0x0d0d0c0c09090808, 0x0505040401010000);
    // Each 16-bit element is now a byte b twice: b >> 4 goes low, b & 0xF high.
    const __m256i t = _mm256_shuffle_epi8(words, shuffle);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(t, 4), _mm256_set1_epi16(0x000F));
    const __m256i low = _mm256_and_si256(t, _mm256_set1_epi16(0x0F00));
    return _mm256_or_si256(high, low);
}

// The product for 8 nonces, words in and out as above; `m` is the matrix as bytes.
//
// The matrix piece is the unsigned operand and the nibbles the signed one (both are
// at most 15, so either way round gives the same products). With sixteen registers
// the nibble vectors live in memory; each is loaded once per step and serves eight
// rows. The empty asm statements keep each row's sum a chain of adds: left free, the
// compiler turns the chains into trees whose partial products do not fit in the
// registers and go through the stack.
inline void product8(const std::uint8_t* m, const __m256i* in, __m256i* out) {
    __m256i v[16];
#pragma GCC unroll 8
    for (std::size_t j = 0; j < 8; ++j) {
        v[2 * j] = nibbles(in[j], false);
        v[2 * j + 1] = nibbles(in[j], true);
    }
    const __m256i ones = _mm256_set1_epi16(1);
    // Output word g is bytes 4g to 4g + 3, from rows 8g to 8g + 7: byte i takes its
    // high nibble from row 8g + 2i and its low nibble from row 8g + 2i + 1.
    for (std::size_t g = 0; g < 8; ++g) {
        const std::uint8_t* rows = m + 512 * g;
        __m256i acc[8];
#pragma GCC unroll 8
        for (auto& a : acc) a = _mm256_setzero_si256();
#pragma GCC unroll 16
        for (std::size_t k = 0; k < 16; ++k) {
            __m256i nibbles_k = v[k];
            asm("" : "+x"(nibbles_k));
#pragma GCC unroll 8
            for (std::size_t r = 0; r < 8; ++r) {
                std::int32_t piece;
                std::memcpy(&piece, rows + 64 * r + 4 * k, 4);
                acc[r] = _mm256_add_epi16(acc[r], _mm256_maddubs_epi16(_mm256_set1_epi32(piece), nibbles_k));
                asm("" : "+x"(acc[r]));
            }
        }
        __m256i word = _mm256_setzero_si256();
#pragma GCC unroll 4
        for (unsigned i = 0; i < 4; ++i) {
            // The two 16-bit halves of each element together are the row's sum.
            const __m256i even = _mm256_madd_epi16(acc[2 * i], ones);
            const __m256i odd = _mm256_madd_epi16(acc[2 * i + 1], ones);
            const __m256i high = _mm256_slli_epi32(_mm256_srli_epi32(even, 10), 8 * i + 4);
            const __m256i low = _mm256_slli_epi32(_mm256_srli_epi32(odd, 10), 8 * i);
            word = _mm256_or_si256(word, _mm256_or_si256(high, low));
        }
        out[g] = _mm256_xor_si256(in[g], word);
    }
}

// The stages for the table glue (vector_variant.hpp).
struct Avx2 {
    static constexpr std::size_t kVecWidth = 8;
    using Vec = __m256i;
    using U32 = U32x8;

    // Sixteen registers hold one compression's state, not two: the halves' BLAKE3
    // runs one after the other (interleaved, the spills made it slower).
    static constexpr bool kTwinBlake3 = false;

    // Rotations by 16 and 8 as byte shuffles, the others by shifts.
    struct Rot {
        template <int N>
        static U32x8 rotr(U32x8 x) {
            if constexpr (N == 16) {
                const __m256i s = _mm256_set_epi64x(0x0d0c0f0e09080b0a, 0x0504070601000302, 0x0d0c0f0e09080b0a,
                                                    0x0504070601000302);
                return U32x8(_mm256_shuffle_epi8(__m256i(x), s));
            } else if constexpr (N == 8) {
                const __m256i s = _mm256_set_epi64x(0x0c0f0e0d080b0a09, 0x0407060500030201, 0x0c0f0e0d080b0a09,
                                                    0x0407060500030201);
                return U32x8(_mm256_shuffle_epi8(__m256i(x), s));
            } else {
                return (x >> N) | (x << (32 - N));
            }
        }
    };

    static Vec load(const std::uint32_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(std::uint32_t* p, Vec w) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), w); }
    static void keccak(const std::array<std::uint64_t, 25>& shared_b, const std::uint64_t* nonces,
                       Vec (&words)[2][8]) {
        keccak16(shared_b, nonces, words);
    }
    static void product(const std::uint8_t* m, const Vec* in, Vec* out) { product8(m, in, out); }

    // The 8 values of eight hash words: limb k of nonce n is words 2k and 2k + 1 of
    // element n. Pairing the words gives each limb for nonces 0, 1, 4, 5 (and 2, 3,
    // 6, 7); a 4 x 4 transpose of 64-bit limbs per 128-bit lane gives whole values.
    static void store_values(const Vec* words, Uint256* values) {
        static_assert(sizeof(Uint256) == 32);
        for (int odd = 0; odd < 2; ++odd) {
            __m256i limb[4];
            for (int k = 0; k < 4; ++k) {
                limb[k] = odd ? _mm256_unpackhi_epi32(words[2 * k], words[2 * k + 1])
                              : _mm256_unpacklo_epi32(words[2 * k], words[2 * k + 1]);
            }
            // Lane j: nonce 4j + 2 * odd in a (limbs 0, 1) and b (2, 3), the next in c, d.
            const __m256i a = _mm256_unpacklo_epi64(limb[0], limb[1]);
            const __m256i b = _mm256_unpacklo_epi64(limb[2], limb[3]);
            const __m256i c = _mm256_unpackhi_epi64(limb[0], limb[1]);
            const __m256i d = _mm256_unpackhi_epi64(limb[2], limb[3]);
            auto* out = reinterpret_cast<__m256i*>(values);
            _mm256_storeu_si256(out + 2 * odd, _mm256_permute2x128_si256(a, b, 0x20));
            _mm256_storeu_si256(out + 2 * odd + 1, _mm256_permute2x128_si256(c, d, 0x20));
            _mm256_storeu_si256(out + 4 + 2 * odd, _mm256_permute2x128_si256(a, b, 0x31));
            _mm256_storeu_si256(out + 4 + 2 * odd + 1, _mm256_permute2x128_si256(c, d, 0x31));
        }
    }
};

}  // namespace

const Variant kAvx2Variant = VectorVariant<Avx2>::table(Level::Avx2, "avx2");

}  // namespace zelvo::pow::simd
