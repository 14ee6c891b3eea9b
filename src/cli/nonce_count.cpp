/*
 * Strips an optional sign and suffix from the text, accumulates the digits with an overflow test
 * at each step, and applies the suffix's scale last, handing back either a nonzero count or a
 * reason.
 */
#include "cli/nonce_count.hpp"

#include <limits>

namespace zelvo::cli {

value_check::Checked<std::uint64_t> parse_nonce_count(std::string_view text) {
    namespace vc = value_check;
    if (text.empty()) return {std::nullopt, vc::kEmptyInteger};
    if (text.front() == '+') text.remove_prefix(1);
    std::uint64_t scale = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 'k':
            case 'K': scale = 1'000; break;
            case 'm':
            case 'M': scale = 1'000'000; break;
            default: break;
        }
        if (scale != 1) text.remove_suffix(1);
    }
    // A lone "+", "K" or "+M" has no digits left here and counts as an invalid digit, not as empty
    // input.
    if (text.empty()) return {std::nullopt, vc::kInvalidDigit};

    // Left to right, the first problem is the one reported, as for the thread count.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return {std::nullopt, vc::kInvalidDigit};
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, because unsigned overflow would wrap silently:
        // 1844674407370955161 can still take the digit 5, but not 6.
        if (value > (kMax - digit) / 10) return {std::nullopt, vc::kTooLarge};
        value = value * 10 + digit;
    }
    if (value > kMax / scale) return {std::nullopt, vc::kTooLarge};
    value *= scale;
    if (value == 0) return {std::nullopt, kZeroCount};
    return {value, {}};
}

}  // namespace zelvo::cli
