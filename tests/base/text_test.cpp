// The shared text helpers: UTF-8 check, quoting (and the error diagnostics built on
// it), hexadecimal numbers.
#include "common/text.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

// Pins the shared text helpers with tables of inputs and expected results. valid_utf8 and is_hex
// give yes or no, debug_quoted escapes a text for one line, and parse_hex_u64 returns either a
// number or an error whose two texts are checked. The helpers also meet each other here:
// debug_quoted labels failing UTF-8 cases, Error::diagnostic must agree with it, and hex_u64
// output must read back through parse_hex_u64.
TEST(Text, Utf8Validation) {
    // The rejected sequences sit just outside the allowed ranges. C0 AF and E0 80 AF both spell
    // U+002F in too many bytes, F0 8F BF BF does the same for U+FFFF, ED A0 80 would be the
    // surrogate U+D800, and F4 90 80 80 would be U+110000.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain", true},
        {"\xC3\xA9", true},
        {"\xE0\xA0\x80", true},          // smallest three-byte form
        {"\xEF\xBF\xBF", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
        {"\xFF", false},
        {"\xC3", false},                 // cut short
        {"\xF0\x9F\x98", false},         // cut short
        {"a\xC3", false},                // cut short at the end of a text
        {"\xC0\xAF", false},             // overlong
        {"\xE0\x80\xAF", false},         // overlong
        {"\xF0\x8F\xBF\xBF", false},     // overlong
        {"\xED\xA0\x80", false},         // surrogate
        {"\xF4\x90\x80\x80", false},     // beyond U+10FFFF
        {"\xE2\x82\x41", false},         // third byte not a continuation
        {"\xF0\x9F\x98\x41", false},     // fourth byte not a continuation
        {"\x80", false},
    };
    for (const auto& [bytes, valid] : cases) EXPECT_EQ(valid_utf8(bytes), valid) << debug_quoted(bytes);
}

TEST(Text, QuotingEscapesWhatWouldBreakALine) {
    const std::pair<std::string, std::string> cases[] = {
        {"No workers specified", R"("No workers specified")"},
        {"", R"("")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\path\lib.dll)", R"("C:\\path\\lib.dll")"},
        {"a\nb\r\tc", R"("a\nb\r\tc")"},
        {std::string("a\0b", 3), R"("a\0b")"},
        {"\x01\x1b[31m\x7f", R"("\u{1}\u{1b}[31m\u{7f}")"},
        {"caf\xC3\xA9 \xFF", "\"caf\xC3\xA9 \xFF\""},  // bytes from 0x80 up pass unchanged
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(debug_quoted(text), expected);
        // A plain error shows its message in the same form.
        const Error e = Error::msg(text);
        // display returns the message untouched. Only diagnostic adds quotes and escapes.
        EXPECT_EQ(e.display(), text);
        EXPECT_EQ(e.diagnostic(), expected);
    }
}

TEST(Text, HexDigits) {
    // This check is stricter than parse_hex_u64, as it takes no plus sign. It also sets no length
    // limit, so a run of digits too large for 64 bits still counts as hexadecimal.
    const std::pair<std::string_view, bool> cases[] = {
        {"0", true}, {"09afAF", true}, {"ffffffffffffffffffff", true},
        {"", false}, {"+1", false}, {"0x1", false}, {"1 ", false}, {"g", false},
    };
    for (const auto& [text, hex] : cases) EXPECT_EQ(is_hex(text), hex) << text;
}

TEST(Text, ParseHexFollowsTheIntegerRules) {
    struct Case {
        const char* text;
        // Empty means that parsing must fail, and error must then be set because it is compared
        // without a null check.
        std::optional<std::uint64_t> value;
        const char* error;
        // Null skips the comparison of the diagnostic for that case.
        const char* diagnostic;
    };
    // Overflow depends on the value and not on the length: twenty zeros before "ff" still give
    // 255, while a 1 followed by sixteen zeros is 2^64 and one too large. Digits are judged from
    // left to right, so a bad character after the overflow no longer changes the error. One
    // leading plus is accepted, but only with digits behind it.
    const Case cases[] = {
        {"a1b2c3d4", 0xa1b2c3d4u, nullptr, nullptr},
        {"A1B2", 0xa1b2u, nullptr, nullptr},
        {"+ff", 255u, nullptr, nullptr},
        {"ffffffffffffffff", ~std::uint64_t{0}, nullptr, nullptr},
        {"00000000000000000000ff", 255u, nullptr, nullptr},
        {"", std::nullopt, "cannot parse integer from empty string", "ParseIntError { kind: Empty }"},
        {"+", std::nullopt, "invalid digit found in string", "ParseIntError { kind: InvalidDigit }"},
        {"-", std::nullopt, "invalid digit found in string", nullptr},
        {"-1", std::nullopt, "invalid digit found in string", nullptr},
        {"++1", std::nullopt, "invalid digit found in string", nullptr},
        {"0x1", std::nullopt, "invalid digit found in string", nullptr},
        {"ff ", std::nullopt, "invalid digit found in string", nullptr},
        {"g", std::nullopt, "invalid digit found in string", nullptr},
        {"10000000000000000", std::nullopt, "number too large to fit in target type",
         "ParseIntError { kind: PosOverflow }"},
        {"ffffffffffffffffff", std::nullopt, "number too large to fit in target type", nullptr},
        {"ffffffffffffffffffz", std::nullopt, "number too large to fit in target type", nullptr},  // overflow first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto value = parse_hex_u64(c.text);
        if (c.value) {
            // A fatal check, because the next line dereferences the result.
            ASSERT_TRUE(value.ok()) << value.error().display();
            EXPECT_EQ(*value, *c.value);
        } else {
            ASSERT_FALSE(value.ok());
            EXPECT_EQ(value.error().display(), c.error);
            if (c.diagnostic) {
                EXPECT_EQ(value.error().diagnostic(), c.diagnostic);
            }
        }
    }
}

TEST(Text, HexU64IsSixteenLowercaseDigitsAndReadsBack) {
    // Zeros pad the number to sixteen digits, so 0xAB becomes fourteen zeros and "ab".
    const std::pair<std::uint64_t, std::string_view> cases[] = {
        {0, "0000000000000000"},
        {0xAB, "00000000000000ab"},
        {0x0123456789ABCDEF, "0123456789abcdef"},
        {~std::uint64_t{0}, "ffffffffffffffff"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(hex_u64(value), text);
        // Sixteen hexadecimal digits are exactly 64 bits, so reading the text back cannot
        // overflow.
        EXPECT_EQ(*parse_hex_u64(hex_u64(value)), value);
    }
}

}  // namespace
}  // namespace zelvo
