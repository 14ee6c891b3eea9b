// Option value checks (u16, f32, one-of).
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "zelvo/value_check.hpp"

namespace zelvo::value_check {
namespace {

// Runs tables of option texts through parse_u16 and parse_f32, which give a value or a reason, and
// through check, which gives only the reason and returns it empty for accepted text. Integer cases
// go through both parse_u16 and check, so the two must agree on the reason. A U16Case has either a
// value and an empty reason, or no value and the expected reason.
struct U16Case {
    std::string_view text;
    std::optional<std::uint16_t> value;
    std::string_view reason;
};

TEST(ValueCheck, U16FollowsTheStrictDecimalRules) {
    // A lone sign counts as an invalid digit, not as empty input, and a minus is refused even for
    // zero. In "70000x" the limit is passed before the x is reached, whereas in "6553x" the number
    // still fits when the x turns up.
    const U16Case cases[] = {
        {"0", 0, {}},
        {"4", 4, {}},
        {"+4", 4, {}},
        {"0004", 4, {}},
        {"65535", 65535, {}},
        {"", std::nullopt, kEmptyInteger},
        {"+", std::nullopt, kInvalidDigit},
        {"-", std::nullopt, kInvalidDigit},
        {"-1", std::nullopt, kInvalidDigit},
        {"-0", std::nullopt, kInvalidDigit},
        {"++4", std::nullopt, kInvalidDigit},
        {" 4", std::nullopt, kInvalidDigit},
        {"4 ", std::nullopt, kInvalidDigit},
        {"4x", std::nullopt, kInvalidDigit},
        {"0x10", std::nullopt, kInvalidDigit},
        {"1.0", std::nullopt, kInvalidDigit},
        {"65536", std::nullopt, kTooLarge},
        {"4294967296", std::nullopt, kTooLarge},  // would wrap a 32-bit accumulator
        {"99999999999999999999999", std::nullopt, kTooLarge},
        // Read left to right: the first problem wins.
        {"70000x", std::nullopt, kTooLarge},
        {"6553x", std::nullopt, kInvalidDigit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("input '") + std::string(c.text) + "'");
        const auto got = parse_u16(c.text);
        EXPECT_EQ(got.value, c.value);
        EXPECT_EQ(got.reason, c.reason);
        EXPECT_EQ(check(ValueCheck::u16, c.text, {}), c.reason);
    }
}

TEST(ValueCheck, F32AcceptsStrictFloatLiterals) {
    // Out-of-range magnitudes are not errors: 1e40 exceeds the largest float and becomes infinity,
    // and 1e-50 is below the smallest one and becomes zero.
    const std::pair<std::string_view, float> accepted[] = {
        {"0", 0.0f},      {"1", 1.0f},        {"+1.5", 1.5f},       {"-2.25", -2.25f}, {"1.", 1.0f},
        {".5", 0.5f},     {"2.5e-3", 2.5e-3f}, {"1E3", 1000.0f},    {"1e+2", 100.0f},  {"007", 7.0f},
        {"1e40", std::numeric_limits<float>::infinity()},           {"1e-50", 0.0f},
        {"inf", std::numeric_limits<float>::infinity()},            {"-INF", -std::numeric_limits<float>::infinity()},
        {"Infinity", std::numeric_limits<float>::infinity()},
    };
    for (const auto& [text, expected] : accepted) {
        SCOPED_TRACE(std::string("input '") + std::string(text) + "'");
        const auto got = parse_f32(text);
        // Stops the test here on a rejected text, because the next line dereferences the optional.
        ASSERT_TRUE(got.value.has_value());
        EXPECT_FLOAT_EQ(*got.value, expected);
        EXPECT_TRUE(check(ValueCheck::f32, text, {}).empty());
    }
    // NaN is unequal to everything, itself included, so it cannot sit in the table above and is
    // tested with isnan.
    for (std::string_view text : {"nan", "NaN", "-nan"}) {
        const auto got = parse_f32(text);
        ASSERT_TRUE(got.value.has_value()) << text;
        EXPECT_TRUE(std::isnan(*got.value)) << text;
    }
}

TEST(ValueCheck, F32RejectsEverythingElse) {
    EXPECT_EQ(parse_f32("").reason, kEmptyFloat);
    // "infinit" and "nan1" show that the special words must match whole, and "1e" and "1e+" that
    // an exponent needs digits.
    for (std::string_view text : {"+", "-", ".", "e5", "1e", "1e+", "1.2.3", " 1", "1 ", "0x10", "1f", "abc", "infinit",
                                  "nan1", "1,5", "--1", "+-1", "1e5.0"}) {
        const auto got = parse_f32(text);
        EXPECT_FALSE(got.value.has_value()) << text;
        EXPECT_EQ(got.reason, kInvalidFloat) << text;
    }
}

TEST(ValueCheck, OneOfIsExactAndCaseSensitive) {
    const std::vector<std::string> choices{"lean", "xoshiro"};
    EXPECT_TRUE(check(ValueCheck::one_of, "lean", choices).empty());
    EXPECT_TRUE(check(ValueCheck::one_of, "xoshiro", choices).empty());
    for (std::string_view text : {"Lean", "lea", "leanx", "", " lean"})
        EXPECT_EQ(check(ValueCheck::one_of, text, choices), kUnknownString) << text;
    // An empty list of choices accepts nothing, whereas the check `none` ignores the list and lets
    // the text through.
    EXPECT_EQ(check(ValueCheck::one_of, "lean", {}), kUnknownString);
    EXPECT_TRUE(check(ValueCheck::none, "anything", {}).empty());
}

}  // namespace
}  // namespace zelvo::value_check
