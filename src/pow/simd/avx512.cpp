// The AVX-512 variant: 32 nonces per call, as two halves of 16.
//
//   Keccak    8-lane permutations (one nonce per 64-bit element), chi by
//             vpternlogq; the first round starts from what all nonces share, lane 9
//             gets the nonces.
//   product   one nonce per 32-bit element; vpdpbusd adds four products of the
//             nonce's nibbles with a 4-byte piece of a matrix row, broadcast from
//             memory by the instruction itself.
//   BLAKE3    one compression per 32-bit element, the two halves interleaved: a
//             compression alone is a chain of dependent steps that leaves the
//             vector units waiting.
//
// Between the stages the data is kept as eight vectors of 32-bit words per half
// (word w of every nonce in vector w): the product's input and output, and the
// BLAKE3 message words, are all laid out so.
//
// Built with AVX-512 F, BW, VL, DQ and VNNI; the level is only chosen where the
// processor has all five and the operating system saves the AVX-512 registers.
#include <immintrin.h>

#include <cstring>

#include "pow/simd/vector_variant.hpp"

namespace zelvo::pow::simd {
namespace {

using U64x8 = std::uint64_t __attribute__((vector_size(64)));
using U32x16 = std::uint32_t __attribute__((vector_size(64)));

inline U64x8 broadcast64(std::uint64_t x) { return U64x8{} + x; }

// Chi in one vpternlogq; the rotations keep the operator form, which the compiler
// turns into one vprolq each. The state fits in the 32 registers, so the
// permutations run one after the other, each kept in registers.
struct KeccakOps : keccak::PlainOps {
    // a ^ (~b & c)
    static U64x8 chi(U64x8 a, U64x8 b, U64x8 c) {
        return U64x8(_mm512_ternarylogic_epi64(__m512i(a), __m512i(b), __m512i(c), 0xD2));
    }
};

// Lanes 0 to 3 of the permutation for eight nonces. Flattened: the rounds inline
// into one body (out of line, each round is a call). Left in the order of the
// source, plane by plane: the scheduler that runs after register allocation pulls
// the theta XORs and rotations of all five planes ahead of their chi steps, and the
// rounds then run about 4% slower on a Zen 5 (measured).
[[gnu::flatten, gnu::optimize("no-schedule-insns2")]] void keccak8(const std::array<std::uint64_t, 25>& shared_b,
                                                                   const std::uint64_t* nonces, U64x8* out) {
    U64x8 n;
    std::memcpy(&n, nonces, sizeof n);
    U64x8 lanes[1][4];
    keccak::permute_nonces<KeccakOps, 1>(shared_b, &n, lanes, [](std::uint64_t x) { return broadcast64(x); });
    std::memcpy(out, lanes[0], sizeof lanes[0]);
}

// Keccak for 16 nonces, as eight vectors of 32-bit words: word 2l is the low half of
// lane l, word 2l + 1 the high half.
inline void keccak16(const std::array<std::uint64_t, 25>& shared_b, const std::uint64_t* nonces, __m512i* words) {
    U64x8 lo[4];
    U64x8 hi[4];
    keccak8(shared_b, nonces, lo);
    keccak8(shared_b, nonces + 8, hi);
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    for (std::size_t l = 0; l < 4; ++l) {
        words[2 * l] = _mm512_permutex2var_epi32(__m512i(lo[l]), even, __m512i(hi[l]));
        words[2 * l + 1] = _mm512_permutex2var_epi32(__m512i(lo[l]), odd, __m512i(hi[l]));
    }
}

// Nibbles of bytes 0, 1 (`high_pair` false) or 2, 3 of each word, in product order:
// high nibble of byte 0, low nibble of byte 0, high of byte 1, low of byte 1.
inline __m512i nibbles(__m512i words, bool high_pair) {
    const __m512i spread = high_pair ? _mm512_set1_epi64(0x0707060603030202) : _mm512_set1_epi64(0x0505040401010000);
    // Within each 128-bit lane: words 0, 1 here, words 2, 3 eight bytes on.
    const __m512i shuffle = _mm512_add_epi8(spread, _mm512_set4_epi32(0x08080808, 0x08080808, 0, 0));
    const __m512i t = _mm512_shuffle_epi8(words, shuffle);
    const __m512i mask = _mm512_set1_epi8(0x0F);
    const __m512i high = _mm512_and_si512(_mm512_srli_epi16(t, 4), mask);
    const __m512i low = _mm512_and_si512(t, mask);
    return _mm512_mask_blend_epi8(0xAAAAAAAAAAAAAAAAull, high, low);
}

// vpdpbusd with its signed operand a 32-bit piece of memory broadcast to every
// element, in one instruction. The compiler keeps such a broadcast in a register of
// its own instead (one instruction more per multiply, and a register less).
inline __m512i dpbusd_broadcast(__m512i acc, __m512i unsigned_bytes, const std::uint8_t* signed_bytes) {
    asm("vpdpbusd %2%{1to16%}, %1, %0"
        : "+v"(acc)
        : "v"(unsigned_bytes), "m"(*reinterpret_cast<const std::int32_t*>(signed_bytes)));
    return acc;
}

// The product for 16 nonces, words in and out as above; `m` is the matrix as bytes.
// The nibbles are the unsigned operand and the matrix pieces the signed one (both
// are at most 15, so either way round gives the same products).
inline void product16(const std::uint8_t* m, const __m512i* in, __m512i* out) {
    __m512i v[16];
#pragma GCC unroll 8
    for (std::size_t j = 0; j < 8; ++j) {
        v[2 * j] = nibbles(in[j], false);
        v[2 * j + 1] = nibbles(in[j], true);
    }
    // Output word g is bytes 4g to 4g + 3, from rows 8g to 8g + 7: byte i takes its
    // high nibble from row 8g + 2i and its low nibble from row 8g + 2i + 1.
    for (std::size_t g = 0; g < 8; ++g) {
        const std::uint8_t* rows = m + 512 * g;
        __m512i acc[8];
#pragma GCC unroll 8
        for (auto& a : acc) a = _mm512_setzero_si512();
#pragma GCC unroll 16
        for (std::size_t k = 0; k < 16; ++k) {
#pragma GCC unroll 8
            for (std::size_t r = 0; r < 8; ++r) acc[r] = dpbusd_broadcast(acc[r], v[k], rows + 64 * r + 4 * k);
        }
        U32x16 word{};
#pragma GCC unroll 4
        for (unsigned i = 0; i < 4; ++i) {
            word |= (U32x16(acc[2 * i]) >> 10) << (8 * i + 4);
            word |= (U32x16(acc[2 * i + 1]) >> 10) << (8 * i);
        }
        out[g] = _mm512_xor_si512(in[g], __m512i(word));
    }
}

// The stages for the table glue (vector_variant.hpp).
struct Avx512 {
    static constexpr std::size_t kVecWidth = 16;
    using Vec = __m512i;
    using U32 = U32x16;

    // The thirty-two registers hold both halves' BLAKE3 state.
    static constexpr bool kTwinBlake3 = true;

    struct Rot {
        template <int N>
        static U32x16 rotr(U32x16 x) {
            return (x >> N) | (x << (32 - N));
        }
    };

    static Vec load(const std::uint32_t* p) { return _mm512_load_si512(p); }
    static void store(std::uint32_t* p, Vec w) { _mm512_store_si512(p, w); }
    static void keccak(const std::array<std::uint64_t, 25>& shared_b, const std::uint64_t* nonces,
                       Vec (&words)[2][8]) {
        for (std::size_t h = 0; h < 2; ++h) keccak16(shared_b, nonces + 16 * h, words[h]);
    }
    static void product(const std::uint8_t* m, const Vec* in, Vec* out) { product16(m, in, out); }

    // The 16 values of eight hash words. In memory a value is words 0 to 7 of its
    // nonce (limb k is words 2k and 2k + 1, little-endian), so this is a transpose:
    // 32-bit words paired, then 64-bit pairs, then 128-bit halves of two values.
    static void store_values(const Vec* words, Uint256* values) {
        static_assert(sizeof(Uint256) == 32);
        const __m512i pair_lo = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const __m512i pair_hi = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        const __m512i quad_lo = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11);
        const __m512i quad_hi = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
        const __m512i value_lo = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
        const __m512i value_hi = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
        // pairs[p][half]: words 2p, 2p + 1 of nonces 8 * half to 8 * half + 7.
        __m512i pairs[4][2];
        for (int p = 0; p < 4; ++p) {
            pairs[p][0] = _mm512_permutex2var_epi32(words[2 * p], pair_lo, words[2 * p + 1]);
            pairs[p][1] = _mm512_permutex2var_epi32(words[2 * p], pair_hi, words[2 * p + 1]);
        }
        auto* out = reinterpret_cast<std::uint32_t*>(values);
        for (int half = 0; half < 2; ++half) {
            // quads[q][i]: words 4q to 4q + 3 of nonces 8 * half + 4i to + 3.
            __m512i quads[2][2];
            for (int q = 0; q < 2; ++q) {
                quads[q][0] = _mm512_permutex2var_epi64(pairs[2 * q][half], quad_lo, pairs[2 * q + 1][half]);
                quads[q][1] = _mm512_permutex2var_epi64(pairs[2 * q][half], quad_hi, pairs[2 * q + 1][half]);
            }
            for (int i = 0; i < 2; ++i) {
                const int nonce = 8 * half + 4 * i;
                _mm512_storeu_si512(out + 8 * nonce, _mm512_permutex2var_epi64(quads[0][i], value_lo, quads[1][i]));
                _mm512_storeu_si512(out + 8 * (nonce + 2), _mm512_permutex2var_epi64(quads[0][i], value_hi, quads[1][i]));
            }
        }
    }
};

}  // namespace

const Variant kAvx512Variant = VectorVariant<Avx512>::table(Level::Avx512, "avx512");

}  // namespace zelvo::pow::simd
