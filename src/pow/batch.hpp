// Hashing many nonces of one block state per call, with the fastest variant the
// processor supports (chosen once, at first use). Every variant gives the same
// bytes as BlockState::calculate_pow.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pow/pow.hpp"

namespace zelvo::pow {

// The most nonces any variant takes per call.
inline constexpr std::size_t kMaxBatch = 32;

// Nonces per call of the selected variant (a power of two, 1..kMaxBatch, dividing 128).
std::size_t batch_width() noexcept;

// Name of the selected variant ("portable", "avx2", "avx512", ...).
const char* batch_variant_name() noexcept;

// values[i] = state.calculate_pow(nonces[i]) for i < count; count <= kMaxBatch.
void calculate_pow_many(const BlockState& state, const std::uint64_t* nonces, std::size_t count,
                        Uint256* values) noexcept;

}  // namespace zelvo::pow
