// Text helpers shared by every layer: the UTF-8 check, the quoted form in which
// diagnostics show a text, and hexadecimal numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace zelvo {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values
// beyond U+10FFFF).
bool valid_utf8(std::string_view bytes) noexcept;

// The text in double quotes with backslash escapes: \" \\ \n \r \t \0, and \u{7f}
// for the other control characters, so that a quoted text is always one line and
// never carries terminal control codes. Bytes from 0x80 up pass unchanged.
std::string debug_quoted(std::string_view text);

// One or more hexadecimal digits (either letter case) and nothing else.
bool is_hex(std::string_view text) noexcept;

// An unsigned 64-bit hexadecimal number with an optional leading "+", read left to
// right. The errors read "cannot parse integer from empty string", "invalid digit
// found in string" and "number too large to fit in target type" (an overflow is
// reported before a bad digit that follows it).
Result<std::uint64_t> parse_hex_u64(std::string_view text);

// Sixteen lowercase hexadecimal digits, zero-filled: the nonce as the pool takes it.
std::string hex_u64(std::uint64_t value);

}  // namespace zelvo
