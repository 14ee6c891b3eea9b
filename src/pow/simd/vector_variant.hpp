// The table glue of a vector variant, written once: the batch entry point and the
// stage entry points around an instruction set's three stages.
//
// Each instruction-set file instantiates VectorVariant with a kernel type declared in
// its own anonymous namespace. That keeps every instantiation, and everything it
// inlines, private to the file built with that set's flags: a shared instantiation
// would let the linker hand code built for a wider set to every variant. For the
// same reason this header defines nothing that is not a template on the kernel.
//
// A kernel provides:
//   kWidth                         nonces per call, one per 32-bit element of Words
//   Words                          a vector of kWidth 32-bit words
//   load(const std::uint32_t*)     Words from kWidth aligned words
//   store(std::uint32_t*, Words)   and back
//   keccak(keccak_state, nonces, Words out[8])
//   product(matrix bytes, const Words in[8], Words out[8])
//   blake3(const Words in[8], Words out[8])
// with hashes as eight Words, word w of every nonce in Words w (the HashWords layout).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pow/simd/tables.hpp"

namespace zelvo::pow::simd {

template <class Kernel>
struct VectorVariant {
    using Words = typename Kernel::Words;
    static constexpr std::size_t kWidth = Kernel::kWidth;
    static_assert(kWidth <= kMaxBatch && 128 % kWidth == 0);

    static void pow_many(const BlockState& state, const std::uint64_t* nonces, std::size_t count,
                         Uint256* values) noexcept {
        if (count == 0) return;
        alignas(64) std::uint64_t lanes[kWidth];
        for (std::size_t i = 0; i < kWidth; ++i) lanes[i] = i < count ? nonces[i] : kPadNonce;
        MatrixBytes scratch;
        const std::uint8_t* m = matrix_bytes(state, scratch);

        Words words[8];
        Words mixed[8];
        Words hash[8];
        Kernel::keccak(state.keccak_state, lanes, words);
        Kernel::product(m, words, mixed);
        Kernel::blake3(mixed, hash);

        // Limb k of a value is words 2k (low half) and 2k + 1.
        alignas(64) std::uint32_t t[8][kWidth];
        for (std::size_t w = 0; w < 8; ++w) Kernel::store(t[w], hash[w]);
        for (std::size_t n = 0; n < count; ++n) {
            for (std::size_t k = 0; k < 4; ++k) values[n].limbs[k] = t[2 * k][n] | std::uint64_t{t[2 * k + 1][n]} << 32;
        }
    }

    static void keccak_many(const KeccakState& keccak_state, const std::uint64_t* nonces, HashWords& out) noexcept {
        Words words[8];
        Kernel::keccak(keccak_state, nonces, words);
        store_words(words, out);
    }

    static void product_many(const BlockState& state, const HashWords& in, HashWords& out) noexcept {
        MatrixBytes scratch;
        const std::uint8_t* m = matrix_bytes(state, scratch);
        Words words[8];
        Words mixed[8];
        load_words(in, words);
        Kernel::product(m, words, mixed);
        store_words(mixed, out);
    }

    static void blake3_many(const HashWords& in, HashWords& out) noexcept {
        Words words[8];
        Words hash[8];
        load_words(in, words);
        Kernel::blake3(words, hash);
        store_words(hash, out);
    }

    static constexpr Variant table(Level level, const char* name) noexcept {
        return {level, name, kWidth, &pow_many, &keccak_many, &product_many, &blake3_many};
    }

private:
    static void load_words(const HashWords& in, Words* words) noexcept {
        for (std::size_t w = 0; w < 8; ++w) words[w] = Kernel::load(in.words[w]);
    }

    static void store_words(const Words* words, HashWords& out) noexcept {
        for (std::size_t w = 0; w < 8; ++w) Kernel::store(out.words[w], words[w]);
    }
};

}  // namespace zelvo::pow::simd
