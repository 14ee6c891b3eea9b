// Float texts for logs, diagnostics and the wire, from the shortest decimal digits
// that read back as the same float.
#include "stratum/number_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace zelvo::stratum {

namespace {

// The shortest decimal digits that read back as `value` (finite, non-zero), with the
// decimal exponent of the first digit: value = d.ddd x 10^exponent.
struct ShortestDigits {
    std::string digits;
    int exponent = 0;
};

ShortestDigits shortest_digits(float value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
    (void)ec;  // 64 bytes always suffice for a float
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    ShortestDigits out;
    const auto e = text.find('e');
    for (char c : text.substr(0, e)) {
        if (c != '.') out.digits.push_back(c);
    }
    const auto exp_text = text.substr(e + 1);
    const char* first = exp_text.data();
    if (*first == '+') ++first;
    std::from_chars(first, exp_text.data() + exp_text.size(), out.exponent);
    while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
    return out;
}

std::string exponent_form(const ShortestDigits& d) {
    std::string out(1, d.digits[0]);
    if (d.digits.size() > 1) {
        out.push_back('.');
        out.append(d.digits, 1);
    }
    out += fmt::format("e{}", d.exponent);
    return out;
}

// Plain decimal form with at least one fractional digit.
std::string decimal_form(const ShortestDigits& d) {
    const int n = static_cast<int>(d.digits.size());
    std::string out;
    if (d.exponent < 0) {
        out = "0.";
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out += d.digits;
    } else if (n <= d.exponent + 1) {
        out = d.digits;
        out.append(static_cast<std::size_t>(d.exponent + 1 - n), '0');
        out += ".0";
    } else {
        out = d.digits.substr(0, static_cast<std::size_t>(d.exponent + 1));
        out.push_back('.');
        out.append(d.digits, static_cast<std::size_t>(d.exponent + 1));
    }
    return out;
}

}  // namespace

std::string format_f32(float value) {
    if (std::isnan(value)) return "NaN";
    const std::string sign = std::signbit(value) ? "-" : "";
    if (std::isinf(value)) return sign + "inf";
    if (value == 0.0f) return sign + "0.0";
    const float magnitude = std::fabs(value);
    const auto digits = shortest_digits(value);
    if (magnitude < 1e-4f || magnitude >= 1e16f) return sign + exponent_form(digits);
    return sign + decimal_form(digits);
}

std::string format_f32_json(float value) {
    if (!std::isfinite(value)) return "null";
    const std::string sign = std::signbit(value) ? "-" : "";
    if (value == 0.0f) return sign + "0.0";
    const auto d = shortest_digits(value);
    const int kk = d.exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
    // Plain from 0.00000d up to 13 integer digits, exponent form beyond.
    if (kk > -6 && kk <= 13) return sign + decimal_form(d);
    return sign + exponent_form(d);
}

}  // namespace zelvo::stratum
