/*
 * Converts SHA-256 fingerprints between text and their 32 bytes. The parser tells the two accepted
 * forms apart by length alone, then reads the digits pair by pair; the formatter writes the colon
 * form, which the parser reads back.
 */
#include "net/fingerprint.hpp"

#include <fmt/format.h>

namespace zelvo::net {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Result<Fingerprint> parse_fingerprint(std::string_view text) {
    const auto failure = [&] {
        return Error::msg(fmt::format(
            "expected a SHA-256 fingerprint, 64 hexadecimal digits, plain or in pairs separated by colons, not '{}'",
            text));
    };
    // Plain: 64 digits. With colons: 32 pairs and 31 colons, one between every two pairs.
    const bool colons = text.size() == 32 * 3 - 1;
    // With the length fixed at 64 or 95, no index in the loop can pass the end.
    if (text.size() != 64 && !colons) return failure();
    Fingerprint out{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Steps over the colon while checking it: for i = 1 the colon is at 2, the digits at 3 and
        // 4.
        if (colons && i > 0 && text[at++] != ':') return failure();
        const int high = hex_value(text[at]);
        const int low = hex_value(text[at + 1]);
        if (high < 0 || low < 0) return failure();
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
        at += 2;
    }
    return out;
}

std::string format_fingerprint(const Fingerprint& fingerprint) {
    std::string text;
    for (std::size_t i = 0; i < fingerprint.size(); ++i) {
        if (i) text += ':';
        text += fmt::format("{:02X}", fingerprint[i]);
    }
    return text;
}

}  // namespace zelvo::net
