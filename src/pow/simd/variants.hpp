// The hashing variants per instruction set and the choice among them.
//
// Each variant hashes `width` nonces of one block state per call, lanes side by side
// across the vector registers (one nonce per element), and gives the same bytes as
// BlockState::calculate_pow. The choice is made once, at first use: the best level
// that the processor and the operating system support, capped by the environment
// variable ZELVO_CPU_FEATURES ("portable", "avx2" or "avx512") for tests, benchmarks
// and machines with a faulty feature.
//
// No intrinsics here: each level lives in its own source file, built with its own
// instruction-set flags, and is reached only through its table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "pow/batch.hpp"
#include "pow/pow.hpp"

namespace zelvo::pow::simd {

// Ordered: a higher level may only run where every lower one can.
enum class Level : int { Portable = 0, Avx2 = 1, Avx512 = 2 };

constexpr Level kLevels[] = {Level::Portable, Level::Avx2, Level::Avx512};

// The environment variable that caps the level.
constexpr const char* kCpuFeaturesVariable = "ZELVO_CPU_FEATURES";

// Up to kMaxBatch 32-byte hashes, word-major: word w (bytes 4w to 4w + 3, little-
// endian) of hash n is words[w][n]. This is how the vector variants hold hashes in
// registers between the stages, one vector per word.
struct alignas(64) HashWords {
    std::uint32_t words[8][kMaxBatch];

    Hash32 get(std::size_t n) const noexcept;
    void set(std::size_t n, const Hash32& hash) noexcept;
};

struct Variant {
    Level level;
    const char* name;   // "portable", "avx2", "avx512"
    std::size_t width;  // nonces per call; a power of two dividing 128, at most kMaxBatch

    // values[i] = state.calculate_pow(nonces[i]) for i < count; count <= width.
    void (*pow_many)(const BlockState& state, const std::uint64_t* nonces, std::size_t count,
                     Uint256* values) noexcept;

    // The stages one by one on `width` hashes in word layout, for the benchmarks and
    // the tests.
    // keccak_many: hash i of out = keccak_stage(keccak_state, nonces[i]).
    void (*keccak_many)(const KeccakState& keccak_state, const std::uint64_t* nonces, HashWords& out) noexcept;
    // product_many: hash i of out = state.matrix->heavy_hash(hash i of in).
    void (*product_many)(const BlockState& state, const HashWords& in, HashWords& out) noexcept;
    // blake3_many: hash i of out = zelvo_heavy_hash(hash i of in).
    void (*blake3_many)(const HashWords& in, HashWords& out) noexcept;
};

// "portable", "avx2", "avx512"; nothing for any other text.
std::optional<Level> parse_level(std::string_view name) noexcept;
const char* level_name(Level level) noexcept;

// The highest level this processor and operating system support (cpuid, and xgetbv
// for the register state the operating system saves). Read once.
Level detected_level() noexcept;

// The variant of a level, or nullptr when this machine cannot run it.
const Variant* variant_for(Level level) noexcept;

// The variant calculate_pow_many uses: the detected level capped by
// ZELVO_CPU_FEATURES, chosen at the first call and kept for the process.
const Variant& selected_variant() noexcept;

// The choice itself, for tests: `detected` capped by the text of the variable (or
// not capped when there is none). An unknown text caps nothing.
Level choose_level(Level detected, const char* cap) noexcept;

}  // namespace zelvo::pow::simd
