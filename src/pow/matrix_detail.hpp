// Inside view of the matrix derivation, for the tests: the candidate loop with the
// rank test passed in, so that a rejected candidate and the attempt bound can be
// exercised with real seeds.
#pragma once

#include <array>
#include <cstdint>

#include "pow/pow.hpp"

namespace zelvo::pow::detail {

// Candidates tried before a seed is given up. A candidate of a non-zero seed is of
// full rank all but always; the bound only keeps a pathological seed from holding
// the job's task for long (one rank test takes well under a millisecond).
inline constexpr int kMaxMatrixCandidates = 1024;

using Candidate = std::array<std::array<std::uint16_t, 64>, 64>;
using RankFn = int (*)(const Candidate&);

// PowMatrix::generate is generate_matrix(pre_pow_hash, &PowMatrix::rank).
Result<PowMatrix> generate_matrix(const std::array<std::uint64_t, 4>& pre_pow_hash, RankFn rank);

}  // namespace zelvo::pow::detail
