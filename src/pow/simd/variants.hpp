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

#include "pow/pow.hpp"

namespace zelvo::pow::simd {

// Ordered: a higher level may only run where every lower one can.
enum class Level : int { Portable = 0, Avx2 = 1, Avx512 = 2 };

constexpr Level kLevels[] = {Level::Portable, Level::Avx2, Level::Avx512};

// The environment variable that caps the level.
constexpr const char* kCpuFeaturesVariable = "ZELVO_CPU_FEATURES";

struct Variant {
    Level level;
    const char* name;   // "portable", "avx2", "avx512"
    std::size_t width;  // nonces per call; a power of two dividing 128, at most kMaxBatch

    // values[i] = state.calculate_pow(nonces[i]) for i < count; count <= width.
    void (*pow_many)(const BlockState& state, const std::uint64_t* nonces, std::size_t count,
                     Uint256* values) noexcept;

    // The stages one by one, `width` inputs each, for the benchmarks and the tests.
    // keccak_many: out[i] = keccak_stage(keccak_state, nonces[i]).
    void (*keccak_many)(const KeccakState& keccak_state, const std::uint64_t* nonces, Hash32* out) noexcept;
    // product_many: out[i] = state.matrix->heavy_hash(in[i]).
    void (*product_many)(const BlockState& state, const Hash32* in, Hash32* out) noexcept;
    // blake3_many: out[i] = zelvo_heavy_hash(in[i]).
    void (*blake3_many)(const Hash32* in, Hash32* out) noexcept;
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
