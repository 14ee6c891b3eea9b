// Strict conversions of option values, shared by the miner's command-line parser
// and by plug-ins reading their ParsedOptions. Each failure names its reason with
// a fixed text, which the parser shows after "Invalid value for ...".
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zelvo/command.hpp"

namespace zelvo::value_check {

inline constexpr std::string_view kEmptyInteger = "cannot parse integer from empty string";
inline constexpr std::string_view kInvalidDigit = "invalid digit found in string";
inline constexpr std::string_view kTooLarge = "number too large to fit in target type";
inline constexpr std::string_view kEmptyFloat = "cannot parse float from empty string";
inline constexpr std::string_view kInvalidFloat = "invalid float literal";
inline constexpr std::string_view kUnknownString = "Unknown string";

// A converted value, or the reason there is none.
template <class T>
struct Checked {
    std::optional<T> value;
    std::string_view reason;  // empty when value is set
    explicit operator bool() const { return value.has_value(); }
};

// An optional single leading "+", then one or more decimal digits; 0..65535.
// Characters are read left to right and the first problem is the one reported.
inline Checked<std::uint16_t> parse_u16(std::string_view text) {
    if (text.empty()) return {std::nullopt, kEmptyInteger};
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return {std::nullopt, kInvalidDigit};
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return {std::nullopt, kInvalidDigit};
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > std::numeric_limits<std::uint16_t>::max()) return {std::nullopt, kTooLarge};
    }
    return {static_cast<std::uint16_t>(value), {}};
}

namespace detail {

inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// digits [ "." digits ] [ ("e"|"E") [sign] digits ], with at least one mantissa digit.
inline bool is_decimal_literal(std::string_view s) {
    std::size_t i = 0, mantissa_digits = 0;
    auto digit = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
    while (digit(i)) ++i, ++mantissa_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (digit(i)) ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digit(i)) return false;
        while (digit(i)) ++i;
    }
    return i == s.size();
}

}  // namespace detail

// A 32-bit float: optional sign, then a decimal literal ("1", "1.", ".5", "2.5e-3"),
// or "inf", "infinity", "nan" in any letter case. No spaces, no hexadecimal.
// Values beyond the float range become infinity or zero.
inline Checked<float> parse_f32(std::string_view text) {
    if (text.empty()) return {std::nullopt, kEmptyFloat};
    bool negative = false;
    std::string_view body = text;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    const float sign = negative ? -1.0f : 1.0f;
    if (detail::equals_ignoring_case(body, "inf") || detail::equals_ignoring_case(body, "infinity"))
        return {sign * std::numeric_limits<float>::infinity(), {}};
    if (detail::equals_ignoring_case(body, "nan")) return {std::numeric_limits<float>::quiet_NaN(), {}};
    if (!detail::is_decimal_literal(body)) return {std::nullopt, kInvalidFloat};

    float value = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Out of float range: round through double, which also covers subnormals.
        double wide = 0;
        auto [wide_end, wide_ec] = std::from_chars(body.data(), body.data() + body.size(), wide);
        if (wide_ec == std::errc()) {
            value = static_cast<float>(wide);
        } else {
            const auto e = body.find_first_of("eE");
            const bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
            value = tiny ? 0.0f : std::numeric_limits<float>::infinity();
        }
    } else if (ec != std::errc() || end != body.data() + body.size()) {
        return {std::nullopt, kInvalidFloat};
    }
    return {sign * value, {}};
}

// Empty when `text` is exactly one of `choices` (case-sensitive), else the reason.
inline std::string_view check_one_of(std::string_view text, const std::vector<std::string>& choices) {
    return std::find(choices.begin(), choices.end(), text) != choices.end() ? std::string_view{} : kUnknownString;
}

// The check of an option applied to one value: empty when accepted, else the reason.
inline std::string_view check(ValueCheck kind, std::string_view text, const std::vector<std::string>& choices) {
    switch (kind) {
        case ValueCheck::u16: return parse_u16(text).reason;
        case ValueCheck::f32: return parse_f32(text).reason;
        case ValueCheck::one_of: return check_one_of(text, choices);
        case ValueCheck::none: break;
    }
    return {};
}

}  // namespace zelvo::value_check
