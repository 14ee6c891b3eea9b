/*
 * Checks, quotes and converts text byte by byte, independent of the locale. The hexadecimal
 * functions share hex_digit, whose -1 marks a character that is no digit. parse_hex_u64 reads back
 * what hex_u64 writes, while is_hex looks only at the characters and sets no limit on length.
 */
#include "common/text.hpp"

#include <fmt/format.h>

namespace zelvo {
namespace {

// The value of a hexadecimal digit, or -1.
int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool valid_utf8(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // The lead byte fixes how many bytes follow and, for E0, ED, F0 and F4, narrows the range
        // of the second.
        int extra = 0;
        unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) lo = 0xA0;  // overlong
            if (c == 0xED) hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) lo = 0x90;  // overlong
            if (c == 0xF4) hi = 0x8F;  // beyond U+10FFFF
        } else {
            return false;
        }
        // With two bytes left and extra 2, the test 2 <= 2 rejects the cut-off sequence before
        // p[2] is read.
        if (end - p <= extra) return false;
        // The surrogate ED A0 80 fails here, since A0 lies above the lowered limit 9F.
        if (p[1] < lo || p[1] > hi) return false;
        for (int i = 2; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
        }
        p += extra + 1;
    }
    return true;
}

std::string debug_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char ch : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // control characters without this cast.
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

bool is_hex(std::string_view text) noexcept {
    if (text.empty()) return false;
    for (char c : text) {
        if (hex_digit(c) < 0) return false;
    }
    return true;
}

Result<std::uint64_t> parse_hex_u64(std::string_view text) {
    static const auto empty = [] {
        return Error::with_diagnostic("cannot parse integer from empty string", "ParseIntError { kind: Empty }");
    };
    static const auto invalid = [] {
        return Error::with_diagnostic("invalid digit found in string", "ParseIntError { kind: InvalidDigit }");
    };
    static const auto overflow = [] {
        return Error::with_diagnostic("number too large to fit in target type", "ParseIntError { kind: PosOverflow }");
    };
    if (text.empty()) return empty();
    // Must come before the plus is removed; otherwise a lone "+" would skip the loop and return 0.
    if (text.size() == 1 && (text[0] == '+' || text[0] == '-')) return invalid();
    if (text[0] == '+') text.remove_prefix(1);
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = hex_digit(c);
        if (digit < 0) return invalid();
        // Tested before the shift, which would push the top four bits out of any larger value.
        // Since the value is tested and not the digit count, leading zeros may make the text
        // longer than 16 digits.
        if (value > (~std::uint64_t{0} >> 4)) return overflow();
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return value;
}

// 255 gives 00000000000000ff.
std::string hex_u64(std::uint64_t value) { return fmt::format("{:016x}", value); }

}  // namespace zelvo
