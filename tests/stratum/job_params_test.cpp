// Difficulty to target, extranonce to nonce limits, notification to job.
#include "stratum/job_params.hpp"

#include <bit>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/hex.hpp"
#include "support/pow_vectors.hpp"

namespace zelvo::stratum {
namespace {

using test::hex64;

// Loads one named section of the shared vector data, which the two SharedVectors tests then walk
// case by case.
nlohmann::json vectors(const char* section) { return test::vector_section(section); }

TEST(DifficultyToTarget, SharedVectors) {
    const auto cases = vectors("difficulty");
    // An empty section would let the loop finish without checking anything, so it stops the test
    // here.
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        const auto name = c.at("difficulty").get<std::string>();
        SCOPED_TRACE(name);
        // The input comes from the bit pattern, so the conversion under test starts from an exact
        // float and not from whatever a decimal parser made of the name.
        const float difficulty = std::bit_cast<float>(static_cast<std::uint32_t>(hex64(c.at("f32_bits").get<std::string>())));
        // Compared as floats, so a NaN vector could not pass this line; NaN is covered in
        // EdgeCases instead.
        EXPECT_EQ(difficulty, std::strtof(name.c_str(), nullptr)) << "vector's bits and text disagree";
        auto target = difficulty_to_target(difficulty);
        // A null error marks a vector that must succeed. The fatal assertion keeps the target from
        // being read when the conversion failed.
        if (c.at("error").is_null()) {
            ASSERT_TRUE(target.ok()) << target.error().display();
            EXPECT_EQ(target->to_hex(), c.at("target").get<std::string>());
        } else {
            ASSERT_FALSE(target.ok()) << target->to_hex();
            EXPECT_EQ(target.error().display(), c.at("error").get<std::string>());
        }
    }
}

TEST(DifficultyToTarget, EdgeCases) {
    // 2^57: the whole value in limb 2, nothing in limb 3.
    auto big = difficulty_to_target(std::ldexp(1.0f, 57));
    ASSERT_TRUE(big.ok());
    EXPECT_EQ(big->limbs[3], 0u);
    // Difficulty 1 gives 0xffff shifted left by 208. Dividing by 2^57 leaves a shift of 151, which
    // is 23 bits into limb 2 (bits 128 to 191): 0xffff << 23 = 0x7fff800000.
    EXPECT_EQ(big->limbs[2], 0x7fff800000u);
    EXPECT_EQ(big->limbs[1], 0u);
    EXPECT_EQ(big->limbs[0], 0u);

    // The sign is ignored.
    for (float d : {1.0f, 3.0f, 0.001f, 1e10f}) {
        auto pos = difficulty_to_target(d);
        auto neg = difficulty_to_target(-d);
        ASSERT_TRUE(pos.ok() && neg.ok());
        EXPECT_EQ(*pos, *neg) << d;
    }

    // Different routes to one failure: the reciprocal of either zero or of the smallest subnormal
    // is infinite, NaN stays NaN, and 1e-22 has a finite reciprocal near 2^73 whose target would
    // need about 297 bits.
    for (float d : {0.0f, -0.0f, 1e-22f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min()}) {
        auto t = difficulty_to_target(d);
        ASSERT_FALSE(t.ok()) << d;
        EXPECT_EQ(t.error().display(), "Target is too big");
        EXPECT_EQ(t.error().diagnostic(), "\"Target is too big\"");
    }

    // Beyond the float range the reciprocal is zero, and so is the target.
    auto zero = difficulty_to_target(std::numeric_limits<float>::infinity());
    ASSERT_TRUE(zero.ok());
    EXPECT_EQ(*zero, pow::Uint256{});
}

// The target is v * 2^(e + 58) of the reciprocal's exponent e and mantissa m
// (v = m * 65535), exactly, or a failure when a bit reaches 2^256. Checked bit by bit
// over every exponent, where the carry into the next limb and the top limb's
// overflow are easy to get wrong.
TEST(DifficultyToTarget, MatchesBitByBitProductForEveryExponent) {
    // The fixed seed makes a failing fraction come up again on the next run.
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::uint32_t> fraction(0, 0x7FFFFF);
    // Stops before exponent field 255, which encodes infinity and NaN. That field can still turn
    // up in the second reciprocal below.
    for (std::uint32_t e = 0; e < 255; ++e) {
        // Zero and all-ones fractions sit at the ends of each exponent's range, 1 and 0x400000 set
        // a single low or high bit, and two random ones fill in between.
        for (std::uint32_t f : {0u, 1u, 0x7FFFFFu, 0x400000u, fraction(rng), fraction(rng)}) {
            const float r = std::bit_cast<float>((e << 23) | f);
            const float difficulty = 1.0f / r;
            // The function divides again; work from the reciprocal it will see.
            const auto seen = std::bit_cast<std::uint32_t>(1.0f / difficulty);
            const std::uint32_t se = (seen >> 23) & 0xFF;
            const std::uint64_t sf = seen & 0x7FFFFF;
            // Normal floats get their implicit leading bit. Subnormals are doubled instead,
            // because field 0 has the same scale as field 1, and the doubling lets one exponent
            // formula serve both. The product stays below 2^40, so it cannot overflow.
            const std::uint64_t v = (se ? (sf | 0x800000) : (sf << 1)) * 65535;

            pow::Uint256 expected;
            // An infinite reciprocal is too big whatever its bits say. It occurs for e = 254 with
            // f = 0x7FFFFF, where the difficulty rounds to 2^-128 and dividing again gives 2^128,
            // beyond the float range.
            bool too_big = se == 255 && v != 0;
            for (int bit = 0; bit < 64 && !too_big; ++bit) {
                if (!((v >> bit) & 1)) continue;
                // For difficulty 1 the field is 127 and the lowest set bit of v is 23, so that bit
                // lands at 23 + 127 + 58 = 208, the low end of 0xffff in the known target.
                const std::uint64_t pos = static_cast<std::uint64_t>(bit) + se + 58;
                if (pos >= 256) {
                    too_big = true;
                } else {
                    // Limbs run from least to most significant, so bit 208 is bit 16 of limb 3.
                    // The check above keeps the index within the four limbs.
                    expected.limbs[pos / 64] |= std::uint64_t{1} << (pos % 64);
                }
            }
            auto target = difficulty_to_target(difficulty);
            SCOPED_TRACE(fmt::format("difficulty bits {:08x}", std::bit_cast<std::uint32_t>(difficulty)));
            if (too_big) {
                EXPECT_FALSE(target.ok());
            } else {
                ASSERT_TRUE(target.ok());
                EXPECT_EQ(*target, expected);
            }
        }
    }
}

TEST(DifficultyText, ShortestWithExponentAtTheEnds) {
    // Whole numbers keep a ".0". Plain notation still holds at 9.5e15 and 0.0001, while 1e20 and
    // 1e-5 switch to an exponent.
    const std::pair<float, const char*> cases[] = {
        {1.0f, "1.0"},        {0.25f, "0.25"},     {3.0f, "3.0"},          {1024.0f, "1024.0"},
        {1e20f, "1e20"},      {1e-5f, "1e-5"},     {0.0001f, "0.0001"},    {1.4411519e17f, "1.4411519e17"},
        {9.5e15f, "9500000000000000.0"},           {3.0517578e-5f, "3.0517578e-5"},
    };
    for (const auto& [d, text] : cases) EXPECT_EQ(format_difficulty(d), text);
}

TEST(JobParams, SetDifficultyKeepsOldTargetOnFailure) {
    JobParams params;
    EXPECT_EQ(params.target, pow::Uint256{});
    ASSERT_TRUE(params.set_difficulty(1.0f).ok());
    EXPECT_EQ(params.target.to_hex(), "00000000ffff0000000000000000000000000000000000000000000000000000");
    auto failed = params.set_difficulty(0.0f);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(params.target.to_hex(), "00000000ffff0000000000000000000000000000000000000000000000000000");
}

TEST(Extranonce, SharedVectors) {
    const auto cases = vectors("extranonce");
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        const auto text = c.at("extranonce").get<std::string>();
        SCOPED_TRACE(text);
        JobParams params;
        SetExtranonce message;
        // Without a nonce size the message takes the form that derives the size from the length of
        // the text; otherwise the size is passed on explicitly.
        if (c.at("nonce_size").is_null()) {
            message = SetExtranoncePlainEth{text};
        } else {
            message = SetExtranoncePlain{text, c.at("nonce_size").get<std::uint32_t>()};
        }
        auto applied = params.apply(message);
        if (c.at("error").is_null()) {
            ASSERT_TRUE(applied.ok()) << applied.error().display();
            EXPECT_EQ(params.nonce_mask, hex64(c.at("nonce_mask").get<std::string>()));
            EXPECT_EQ(params.nonce_fixed, hex64(c.at("nonce_fixed").get<std::string>()));
            EXPECT_EQ(params.extranonce, text);
        } else {
            ASSERT_FALSE(applied.ok());
            // The two failures differ in what they leave behind: the room check comes before the
            // text is stored, and number parsing comes after it.
            if (c.at("error") == "no room") {
                EXPECT_EQ(applied.error().display(), "The extra nonce \"" + text + "\" leaves no room for a nonce");
                EXPECT_FALSE(params.extranonce) << "nothing is stored when there is no room";
            } else {
                EXPECT_EQ(applied.error().display(), "number too large to fit in target type");
                EXPECT_EQ(params.extranonce, text) << "the text is stored even when it does not parse";
            }
            EXPECT_EQ(params.limits(), NonceLimits{}) << "limits stay as they were";
        }
    }
}

TEST(Extranonce, NonceSizes) {
    struct Case {
        std::uint32_t size;
        NonceLimits limits;
    };
    const std::uint64_t all = ~std::uint64_t{0};
    // The fixed part is the parsed value shifted left by eight bits per nonce byte, and the mask
    // covers the bits below. Size 1 turns 0xabcd into 0xabcd00 with mask 0xff. From size 8 on,
    // nothing of the value remains. Size 0x20000000 would be 2^32 bits, which wraps to 0 in 32-bit
    // arithmetic and would wrongly look like size 0.
    const Case cases[] = {
        {0, {0, 0xabcd}},
        {1, {0xff, 0xabcd00}},
        {4, {0xffffffff, 0xabcd00000000}},
        {7, {0x00ffffffffffffff, 0xcd00000000000000}},  // the value's high bits leave the word
        {8, {all, 0}},
        {9, {all, 0}},
        // Sizes whose bit count does not fit in 32 bits still leave every bit free.
        {0x20000000, {all, 0}},
        {0xFFFFFFFF, {all, 0}},
    };
    for (const auto& c : cases) {
        auto limits = nonce_limits("abcd", c.size);
        ASSERT_TRUE(limits.ok());
        EXPECT_EQ(*limits, c.limits) << "size " << c.size;
    }
}

TEST(Extranonce, EthFormSizeFromLength) {
    JobParams params;
    ASSERT_TRUE(params.apply(SetExtranonce{SetExtranoncePlainEth{"12345678901234"}}).ok());
    EXPECT_EQ(params.nonce_mask, 0xffu) << "fourteen characters leave one byte";
    EXPECT_EQ(params.nonce_fixed, 0x1234567890123400u);

    ASSERT_TRUE(params.apply(SetExtranonce{SetExtranoncePlainEth{"abc"}}).ok());
    EXPECT_EQ(params.nonce_mask, 0x0000ffffffffffffu) << "three characters take two bytes";
    EXPECT_EQ(params.nonce_fixed, 0x0abc000000000000u);

    // Fifteen characters round up to eight bytes, which fills the whole nonce. The call fails
    // before storing, so the earlier text remains.
    auto failed = params.apply(SetExtranonce{SetExtranoncePlainEth{"123456789012345"}});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().display(), "The extra nonce \"123456789012345\" leaves no room for a nonce");
    EXPECT_EQ(params.extranonce, "abc");

    // Zero characters leave plenty of room, so this passes the room check, stores the text and
    // fails in parsing. The mask still comes from "abc".
    auto empty = params.apply(SetExtranonce{SetExtranoncePlainEth{""}});
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().display(), "cannot parse integer from empty string");
    EXPECT_EQ(params.extranonce, "");
    EXPECT_EQ(params.nonce_mask, 0x0000ffffffffffffu);
}

TEST(Extranonce, SubscribeAnswer) {
    JobParams params;
    // The subscribe answer carries its own nonce size: four bytes stay free and 0xa1b2c3d4 moves
    // up 32 bits.
    ASSERT_TRUE(params.apply(StratumResult::Subscribe{{{"mining.notify", "1"}}, "a1b2c3d4", 4}).ok());
    EXPECT_EQ(params.nonce_mask, 0xffffffffu);
    EXPECT_EQ(params.nonce_fixed, 0xa1b2c3d400000000u);
    EXPECT_EQ(params.extranonce, "a1b2c3d4");
}

TEST(JobParams, BuildJobTakesCurrentValues) {
    JobParams params;
    const MiningNotifyShort notify{"7d2f", {11, 22, 33, 44}, 1712345678901};
    const auto first = params.build_job(notify);
    EXPECT_EQ(first.job_id, "7d2f");
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into further macro arguments.
    EXPECT_EQ(first.pre_pow_hash, (std::array<std::uint64_t, 4>{11, 22, 33, 44}));
    EXPECT_EQ(first.timestamp, 1712345678901u);
    EXPECT_EQ(first.nonce, 0u);
    EXPECT_EQ(first.target, pow::Uint256{}) << "a job before any difficulty has a zero target";
    EXPECT_EQ(first.nonce_mask, ~std::uint64_t{0});
    EXPECT_EQ(first.nonce_fixed, 0u);

    ASSERT_TRUE(params.set_difficulty(2.0f).ok());
    ASSERT_TRUE(params.apply_extranonce("a1b2c3d4", 4).ok());
    // The same notification is used again, so differences from the first job come from the
    // parameters alone. Halving the target shifts 0xffff right by one, hence 7fff8.
    const auto second = params.build_job(notify);
    EXPECT_EQ(second.target.to_hex(), "000000007fff8000000000000000000000000000000000000000000000000000");
    EXPECT_EQ(second.nonce_mask, 0xffffffffu);
    EXPECT_EQ(second.nonce_fixed, 0xa1b2c3d400000000u);
    EXPECT_EQ(first.target, pow::Uint256{}) << "a job handed over keeps its values";
}

}  // namespace
}  // namespace zelvo::stratum
