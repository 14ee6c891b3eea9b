// The variant tables each instruction-set file defines, and what those files share.
// No intrinsics here, and nothing inline but constants.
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

// The state's matrix bytes, or `scratch` filled from its matrix when the state has
// none. Defined in portable.cpp: a function shared by files built for different
// instruction sets must not be inline, or the linker may keep a copy built for the
// wider set and hand it to all of them.
const std::uint8_t* matrix_bytes(const BlockState& state, MatrixBytes& scratch) noexcept;

// Lanes of a batch past `count` hash this nonce; their values are dropped.
inline constexpr std::uint64_t kPadNonce = 0;

}  // namespace zelvo::pow::simd
