// The variant tables each instruction-set file defines, and what those files share.
// No intrinsics here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pow/simd/variants.hpp"

namespace zelvo::pow::simd {

extern const Variant kPortableVariant;
#if defined(ZELVO_POW_X86_VARIANTS)
extern const Variant kAvx2Variant;    // avx2.cpp, built with -mavx2
extern const Variant kAvx512Variant;  // avx512.cpp, built with -mavx512f and friends
#endif

// The state's matrix bytes, or `scratch` filled from its matrix when the state has none.
inline const std::uint8_t* matrix_bytes(const BlockState& state, MatrixBytes& scratch) noexcept {
    if (state.matrix_bytes) return state.matrix_bytes->data();
    for (std::size_t r = 0; r < 64; ++r) {
        for (std::size_t c = 0; c < 64; ++c) scratch[64 * r + c] = static_cast<std::uint8_t>(state.matrix->rows[r][c]);
    }
    return scratch.data();
}

// Lanes of a batch past `count` hash this nonce; their values are dropped.
inline constexpr std::uint64_t kPadNonce = 0;

}  // namespace zelvo::pow::simd
