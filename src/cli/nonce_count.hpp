// The COUNT of --bench: how many nonces every worker hashes.
#pragma once

#include <cstdint>
#include <string_view>

#include "zelvo/value_check.hpp"

namespace zelvo::cli {

inline constexpr std::string_view kZeroCount = "a benchmark needs at least one nonce";

// Decimal digits with an optional leading "+" and an optional suffix K (x 1000) or
// M (x 1000000), either letter case: "2048", "250K", "10M". At least 1, at most
// 2^64 - 1, so that the nonces 0 .. COUNT - 1 all exist. The reasons are those of
// the other whole-number options ("cannot parse integer from empty string",
// "invalid digit found in string", "number too large to fit in target type"),
// and kZeroCount.
value_check::Checked<std::uint64_t> parse_nonce_count(std::string_view text);

}  // namespace zelvo::cli
