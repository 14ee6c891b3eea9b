// Every hashing variant this machine can run, against the portable path and the
// shared vectors: whole batches of every count, and each stage on its own.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "pow/batch.hpp"
#include "pow/pow.hpp"
#include "pow/simd/variants.hpp"
#include "support/hex.hpp"
#include "support/pow_vectors.hpp"

namespace zelvo::pow::simd {
namespace {

using test::hex;
using test::PowVector;

BlockState make_state(std::mt19937_64& rng) {
    BlockInput job;
    for (auto& w : job.pre_pow_hash) w = rng();
    job.timestamp = rng();
    auto state = BlockState::create(job);
    EXPECT_TRUE(state) << state.error().display();
    return std::move(state).value();
}

Hash32 random_hash(std::mt19937_64& rng) {
    Hash32 h;
    for (auto& b : h) b = static_cast<std::uint8_t>(rng());
    return h;
}

// One instance per level; a level the machine lacks is skipped.
class VariantTest : public ::testing::TestWithParam<Level> {
protected:
    void SetUp() override {
        variant_ = variant_for(GetParam());
        if (variant_ == nullptr) GTEST_SKIP() << "this processor has no " << level_name(GetParam());
        ASSERT_GE(variant_->width, 1u);
        ASSERT_LE(variant_->width, kMaxBatch);
    }

    // The variant's values for `nonces` (at most `width`) against calculate_pow, and
    // the entries past `count` left alone.
    void expect_values(const BlockState& state, const std::vector<std::uint64_t>& nonces) {
        const Uint256 untouched{{0x1111, 0x2222, 0x3333, 0x4444}};
        std::array<Uint256, kMaxBatch + 1> values;
        values.fill(untouched);
        variant_->pow_many(state, nonces.data(), nonces.size(), values.data());
        for (std::size_t i = 0; i < nonces.size(); ++i) {
            EXPECT_EQ(values[i], state.calculate_pow(nonces[i])) << "lane " << i << " nonce " << nonces[i];
        }
        for (std::size_t i = nonces.size(); i < values.size(); ++i) EXPECT_EQ(values[i], untouched) << i;
    }

    const Variant* variant_ = nullptr;
};

TEST_P(VariantTest, NameAndLevelMatchTheTable) {
    EXPECT_EQ(variant_->level, GetParam());
    EXPECT_STREQ(variant_->name, level_name(GetParam()));
    EXPECT_EQ(128 % variant_->width, 0u);
}

// Random headers; every count from 1 to the width (the tail lanes of a short batch
// hash padding that must not leak); nonces with the top bit set and at the extremes.
TEST_P(VariantTest, EveryCountGivesTheSingleNonceValues) {
    std::mt19937_64 rng(1234 + static_cast<int>(GetParam()));
    for (int job = 0; job < 4; ++job) {
        const BlockState state = make_state(rng);
        for (std::size_t count = 0; count <= variant_->width; ++count) {
            SCOPED_TRACE(::testing::Message() << "job " << job << " count " << count);
            std::vector<std::uint64_t> nonces(count);
            for (auto& n : nonces) n = rng();
            if (count > 0) nonces[0] |= std::uint64_t{1} << 63;
            if (count > 1) nonces[1] = ~std::uint64_t{0};
            if (count > 2) nonces[count - 1] = 0;
            expect_values(state, nonces);
        }
    }
}

// A state whose first-round part was not made with it (or was reset when its Keccak
// state changed): the variant makes it itself, and a stale one must not survive a
// reset.
TEST_P(VariantTest, WithoutTheFirstRoundOfTheJob) {
    std::mt19937_64 rng(77);
    BlockState state = make_state(rng);
    state.keccak_state = make_state(rng).keccak_state;
    state.keccak_first_round.reset();
    std::vector<std::uint64_t> nonces(variant_->width);
    for (auto& n : nonces) n = rng();
    expect_values(state, nonces);
}

// The same nonce in every lane, and consecutive nonces as the mining loop makes them
// (with a fixed extranonce part in the high bits).
TEST_P(VariantTest, RepeatedAndConsecutiveNonces) {
    std::mt19937_64 rng(99);
    const BlockState state = make_state(rng);
    expect_values(state, std::vector<std::uint64_t>(variant_->width, 0x8000000000000001));
    std::vector<std::uint64_t> consecutive(variant_->width);
    for (std::size_t i = 0; i < consecutive.size(); ++i) consecutive[i] = 0xABCD000000000000 | (0xFFFFFFF8 + i);
    expect_values(state, consecutive);
}

// A value equal to the target is a share, one below it is not: the miner compares
// what the variant returns, so the variant must return it to the last bit.
TEST_P(VariantTest, ValueEqualToTheTargetIsAShare) {
    std::mt19937_64 rng(5);
    BlockState state = make_state(rng);
    std::vector<std::uint64_t> nonces(variant_->width);
    for (auto& n : nonces) n = rng();
    const std::size_t hit = nonces.size() - 1;
    state.target = state.calculate_pow(nonces[hit]);

    std::array<Uint256, kMaxBatch> values;
    variant_->pow_many(state, nonces.data(), nonces.size(), values.data());
    EXPECT_TRUE(Uint256::meets(values[hit], state.target));
    Uint256 below = state.target;
    ASSERT_NE(below.limbs[0], 0u);
    below.limbs[0] -= 1;
    EXPECT_FALSE(Uint256::meets(values[hit], below));
}

TEST_P(VariantTest, StagesMatchThePortableStages) {
    std::mt19937_64 rng(77);
    const std::size_t width = variant_->width;
    for (int job = 0; job < 3; ++job) {
        SCOPED_TRACE(job);
        const BlockState state = make_state(rng);
        std::vector<std::uint64_t> nonces(width);
        for (auto& n : nonces) n = rng();
        nonces[0] |= std::uint64_t{1} << 63;
        HashWords in{};
        for (std::size_t i = 0; i < width; ++i) in.set(i, random_hash(rng));
        HashWords out{};

        variant_->keccak_many(state.keccak_state, nonces.data(), out);
        for (std::size_t i = 0; i < width; ++i) EXPECT_EQ(out.get(i), keccak_stage(state.keccak_state, nonces[i])) << i;

        variant_->product_many(state, in, out);
        for (std::size_t i = 0; i < width; ++i) EXPECT_EQ(out.get(i), state.matrix->heavy_hash(in.get(i))) << i;

        variant_->blake3_many(in, out);
        for (std::size_t i = 0; i < width; ++i) EXPECT_EQ(out.get(i), zelvo_heavy_hash(in.get(i))) << i;
    }
}

// Matrices at the edges of the 16-bit sums: all 15s with all-ones input gives the
// largest sum (14400) in every row; a single non-zero entry shows which row feeds
// which nibble. Each also without the state's byte form, which the variants then
// make from the matrix themselves.
TEST_P(VariantTest, ProductOnEdgeMatrices) {
    struct Case {
        const char* name;
        void (*fill)(PowMatrix&);
    };
    const Case cases[] = {
        {"all 15", [](PowMatrix& m) { for (auto& row : m.rows) row.fill(15); }},
        {"all 0", [](PowMatrix& m) { for (auto& row : m.rows) row.fill(0); }},
        {"row 63 column 0", [](PowMatrix& m) { m.rows[63][0] = 15; }},
        {"row 0 column 63", [](PowMatrix& m) { m.rows[0][63] = 15; }},
        {"diagonal", [](PowMatrix& m) { for (std::size_t i = 0; i < 64; ++i) m.rows[i][i] = 15; }},
        {"alternating", [](PowMatrix& m) {
             for (std::size_t r = 0; r < 64; ++r)
                 for (std::size_t c = 0; c < 64; ++c) m.rows[r][c] = static_cast<std::uint16_t>((r + c) % 2 ? 15 : 1);
         }},
    };
    std::mt19937_64 rng(3);
    const BlockState base = make_state(rng);
    const std::size_t width = variant_->width;
    HashWords in{};
    for (std::size_t i = 0; i < width; ++i) in.set(i, random_hash(rng));
    Hash32 ones;
    ones.fill(0xFF);
    in.set(0, ones);
    in.set(width - 1, Hash32{});

    for (const Case& c : cases) {
        for (bool with_bytes : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.name << (with_bytes ? "" : ", no byte form"));
            PowMatrix matrix{};
            c.fill(matrix);
            BlockState state = base;
            state.matrix = std::make_shared<const PowMatrix>(matrix);
            state.matrix_bytes.reset();
            if (with_bytes) {
                auto bytes = std::make_shared<MatrixBytes>();
                for (std::size_t r = 0; r < 64; ++r)
                    for (std::size_t col = 0; col < 64; ++col)
                        (*bytes)[64 * r + col] = static_cast<std::uint8_t>(matrix.rows[r][col]);
                state.matrix_bytes = bytes;
            }
            HashWords out{};
            variant_->product_many(state, in, out);
            for (std::size_t i = 0; i < width; ++i) EXPECT_EQ(out.get(i), matrix.heavy_hash(in.get(i))) << i;
            if (std::string(c.name) == "all 15") {
                Hash32 expected;
                expected.fill(0x11);
                EXPECT_EQ(out.get(0), expected);
            }

            std::vector<std::uint64_t> nonces(width);
            for (auto& n : nonces) n = rng();
            expect_values(state, nonces);
        }
    }
}

// ---- The shared vectors ---------------------------------------------------------

// Each vector's nonce in every lane position in turn, the other lanes busy with
// other nonces; and its stages one by one.
TEST_P(VariantTest, SharedVectorsInEveryLane) {
    const std::vector<PowVector>& vectors = test::pow_vectors();
    ASSERT_FALSE(vectors.empty());
    const std::size_t width = variant_->width;
    for (const PowVector& v : vectors) {
        SCOPED_TRACE(v.job.timestamp);
        auto state = BlockState::create(v.job);
        ASSERT_TRUE(state) << state.error().display();
        for (std::size_t lane = 0; lane < width; ++lane) {
            std::vector<std::uint64_t> nonces(width);
            for (std::size_t i = 0; i < width; ++i) nonces[i] = v.nonce ^ (0x9E3779B97F4A7C15 * (i + 1));
            nonces[lane] = v.nonce;
            std::array<Uint256, kMaxBatch> values;
            variant_->pow_many(*state, nonces.data(), width, values.data());
            EXPECT_EQ(values[lane].to_hex(), v.pow_value) << "lane " << lane;
        }

        std::vector<std::uint64_t> nonces(width, v.nonce);
        HashWords keccak{};
        HashWords mixed{};
        variant_->keccak_many(state->keccak_state, nonces.data(), keccak);
        EXPECT_EQ(hex(keccak.get(width - 1)), v.keccak_stage);
        variant_->product_many(*state, keccak, mixed);
        EXPECT_EQ(hex(mixed.get(width - 1)), v.heavy_hash);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, VariantTest, ::testing::ValuesIn(kLevels),
                         [](const ::testing::TestParamInfo<Level>& info) { return std::string(level_name(info.param)); });

// The word layout the stage entry points use: word w of hash n is bytes 4w to 4w + 3
// of the hash, little-endian.
TEST(HashWordsTest, WordsAreLittleEndianQuartersOfEachHash) {
    Hash32 hash;
    for (std::size_t i = 0; i < 32; ++i) hash[i] = static_cast<std::uint8_t>(i + 1);
    HashWords words{};
    words.set(5, hash);
    EXPECT_EQ(words.words[0][5], 0x04030201u);
    EXPECT_EQ(words.words[7][5], 0x201f1e1du);
    EXPECT_EQ(words.words[0][4], 0u);
    EXPECT_EQ(words.get(5), hash);
}

// ---- The choice -----------------------------------------------------------------

TEST(ChooseLevelTest, TheVariableCapsButNeverRaises) {
    struct Case {
        Level detected;
        const char* cap;
        Level expected;
    };
    const Case cases[] = {
        {Level::Avx512, nullptr, Level::Avx512},
        {Level::Avx512, "avx512", Level::Avx512},
        {Level::Avx512, "avx2", Level::Avx2},
        {Level::Avx512, "portable", Level::Portable},
        {Level::Avx2, "avx512", Level::Avx2},
        {Level::Portable, "avx2", Level::Portable},
        {Level::Avx2, "portable", Level::Portable},
        // Unknown texts cap nothing.
        {Level::Avx512, "", Level::Avx512},
        {Level::Avx512, "AVX2", Level::Avx512},
        {Level::Avx512, "sse2", Level::Avx512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << level_name(c.detected) << " cap " << (c.cap ? c.cap : "(none)"));
        EXPECT_EQ(choose_level(c.detected, c.cap), c.expected);
    }
}

TEST(ChooseLevelTest, NamesParseBack) {
    for (Level level : kLevels) EXPECT_EQ(parse_level(level_name(level)), level);
    EXPECT_EQ(parse_level("avx"), std::nullopt);
}

// The processor check against the compiler's own (which also consults XCR0).
TEST(DetectedLevelTest, AgreesWithTheCompilersFeatureCheck) {
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2");
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                        __builtin_cpu_supports("avx512vnni");
    const Level expected = avx512 ? Level::Avx512 : avx2 ? Level::Avx2 : Level::Portable;
    EXPECT_EQ(detected_level(), expected);
    EXPECT_NE(variant_for(detected_level()), nullptr);
}

// Run once plainly and once per cap (ctest sets ZELVO_CPU_FEATURES).
TEST(SelectedVariantTest, IsTheDetectedLevelCappedByTheVariable) {
    const Level expected = choose_level(detected_level(), std::getenv(kCpuFeaturesVariable));
    EXPECT_EQ(selected_variant().level, expected);
    EXPECT_STREQ(batch_variant_name(), level_name(expected));
    EXPECT_EQ(batch_width(), selected_variant().width);
}

}  // namespace
}  // namespace zelvo::pow::simd
