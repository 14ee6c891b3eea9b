// The table glue of a vector variant, written once: the batch entry point and the
// stage entry points around an instruction set's three stages.
//
// A call hashes two vectors' worth of nonces (two halves). Keccak gets both halves
// at once, so that the kernel can interleave their permutations; the product runs
// half by half. One BLAKE3 compression alone is a chain of dependent steps that
// leaves the vector units waiting, so where the registers hold two compressions'
// state (kTwinBlake3), both halves run interleaved (see twin.hpp); where they do not,
// the spills of two states cost more than the waits, and the halves run one after
// the other.
//
// Each instruction-set file instantiates VectorVariant with a kernel type declared in
// its own anonymous namespace. That keeps every instantiation, and everything it
// inlines, private to the file built with that set's flags: a shared instantiation
// would let the linker hand code built for a wider set to every variant. For the
// same reason this header defines nothing that is not a template on the kernel.
//
// A kernel provides:
//   kVecWidth                      nonces per vector, one per 32-bit element
//   Vec                            a vector of kVecWidth 32-bit words (intrinsic type)
//   U32                            the same as a GCC vector of std::uint32_t
//   Rot                            Rot::rotr<N>(U32) for N = 16, 12, 8, 7
//   kTwinBlake3                    whether BLAKE3 runs both halves interleaved
//   load(const std::uint32_t*)     a Vec from kVecWidth aligned words
//   store(std::uint32_t*, Vec)     and back
//   keccak(shared_b, nonces, Vec out[2][8]) the Keccak stage of both halves' nonces,
//                                           shared_b from keccak::first_round_shared
//   product(matrix bytes, const Vec in[8], Vec out[8])
//   store_values(const Vec hash[8], Uint256 values[kVecWidth])
// with hashes as eight Vecs, word w of every nonce in Vec w (the HashWords layout).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pow/blake3_compress.hpp"
#include "pow/keccak_round.hpp"
#include "pow/simd/tables.hpp"
#include "pow/simd/twin.hpp"

namespace zelvo::pow::simd {

template <class Kernel>
struct VectorVariant {
    using Vec = typename Kernel::Vec;
    using U32 = typename Kernel::U32;
    static constexpr std::size_t kVecWidth = Kernel::kVecWidth;
    static constexpr std::size_t kWidth = 2 * kVecWidth;
    static_assert(kWidth <= kMaxBatch && 128 % kWidth == 0);

    // Eight words of each half: halves[h][w].
    using Hashes = Vec[2][8];

    static void pow_many(const BlockState& state, const std::uint64_t* nonces, std::size_t count,
                         Uint256* values) noexcept {
        if (count == 0) return;
        alignas(64) std::uint64_t lanes[kWidth];
        for (std::size_t i = 0; i < kWidth; ++i) lanes[i] = i < count ? nonces[i] : kPadNonce;
        MatrixBytes scratch;
        const std::uint8_t* m = matrix_bytes(state, scratch);

        Hashes words;
        Hashes mixed;
        Hashes hash;
        if (state.keccak_first_round) {
            Kernel::keccak(*state.keccak_first_round, lanes, words);
        } else {
            keccak(state.keccak_state, lanes, words);
        }
        for (std::size_t h = 0; h < 2; ++h) Kernel::product(m, words[h], mixed[h]);
        blake3(mixed, hash);

        // Whole halves go out through the kernel's transpose; the nonces of a short
        // half one by one. Limb k of a value is words 2k (low half) and 2k + 1.
        for (std::size_t h = 0; h < 2 && h * kVecWidth < count; ++h) {
            Uint256* out = values + h * kVecWidth;
            const std::size_t n = count - h * kVecWidth;
            if (n >= kVecWidth) {
                Kernel::store_values(hash[h], out);
                continue;
            }
            alignas(64) std::uint32_t t[8][kVecWidth];
            for (std::size_t w = 0; w < 8; ++w) Kernel::store(t[w], hash[h][w]);
            for (std::size_t i = 0; i < n; ++i) {
                for (std::size_t k = 0; k < 4; ++k) out[i].limbs[k] = t[2 * k][i] | std::uint64_t{t[2 * k + 1][i]} << 32;
            }
        }
    }

    static void keccak_many(const KeccakState& keccak_state, const std::uint64_t* nonces, HashWords& out) noexcept {
        Hashes words;
        keccak(keccak_state, nonces, words);
        store_words(words, out);
    }

    static void product_many(const BlockState& state, const HashWords& in, HashWords& out) noexcept {
        MatrixBytes scratch;
        const std::uint8_t* m = matrix_bytes(state, scratch);
        Hashes words;
        Hashes mixed;
        load_words(in, words);
        for (std::size_t h = 0; h < 2; ++h) Kernel::product(m, words[h], mixed[h]);
        store_words(mixed, out);
    }

    static void blake3_many(const HashWords& in, HashWords& out) noexcept {
        Hashes words;
        Hashes hash;
        load_words(in, words);
        blake3(words, hash);
        store_words(hash, out);
    }

    static constexpr Variant table(Level level, const char* name) noexcept {
        return {level, name, kWidth, &pow_many, &keccak_many, &product_many, &blake3_many};
    }

private:
    using Lane = Twin<U32, Kernel>;

    static void keccak(const KeccakState& keccak_state, const std::uint64_t* nonces, Hashes& words) noexcept {
        const std::array<std::uint64_t, 25> shared_b = keccak::first_round_shared(keccak_state);
        Kernel::keccak(shared_b, nonces, words);
    }

    static void blake3(const Hashes& in, Hashes& out) noexcept {
        if constexpr (Kernel::kTwinBlake3) {
            blake3_twin(in, out);
        } else {
            for (std::size_t h = 0; h < 2; ++h) blake3_half(in[h], out[h]);
        }
    }

    static U32 broadcast32(std::uint32_t x) noexcept { return U32{} + x; }

    static void blake3_half(const Vec* in, Vec* out) noexcept {
        U32 m[8];
        U32 words[8];
        for (std::size_t w = 0; w < 8; ++w) m[w] = U32(in[w]);
        blake3::compress<typename Kernel::Rot>(m, words, &broadcast32);
        for (std::size_t w = 0; w < 8; ++w) out[w] = Vec(words[w]);
    }

    static void blake3_twin(const Hashes& in, Hashes& out) noexcept {
        Lane m[8];
        Lane words[8];
        for (std::size_t w = 0; w < 8; ++w) m[w] = {U32(in[0][w]), U32(in[1][w])};
        blake3::compress<typename Lane::template Rotations<typename Kernel::Rot>>(m, words, [](std::uint32_t x) {
            const U32 v = U32{} + x;
            return Lane{v, v};
        });
        for (std::size_t w = 0; w < 8; ++w) {
            out[0][w] = Vec(words[w].lo);
            out[1][w] = Vec(words[w].hi);
        }
    }

    static void load_words(const HashWords& in, Hashes& words) noexcept {
        for (std::size_t h = 0; h < 2; ++h) {
            for (std::size_t w = 0; w < 8; ++w) words[h][w] = Kernel::load(in.words[w] + h * kVecWidth);
        }
    }

    static void store_words(const Hashes& words, HashWords& out) noexcept {
        for (std::size_t h = 0; h < 2; ++h) {
            for (std::size_t w = 0; w < 8; ++w) Kernel::store(out.words[w] + h * kVecWidth, words[h][w]);
        }
    }
};

}  // namespace zelvo::pow::simd
