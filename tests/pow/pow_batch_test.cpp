// The batch entry point against the single-nonce path, whatever variant is selected.
#include <gtest/gtest.h>

#include <random>

#include "pow/batch.hpp"
#include "pow/pow.hpp"

namespace zelvo::pow {
namespace {

// Holds calculate_pow_many to the values that calculate_pow gives for the same nonces one at a
// time, for each count from 0 to kMaxBatch, and checks the batch width that the selected variant
// reports.
TEST(BatchTest, WidthIsAPowerOfTwoThatDivides128) {
    const std::size_t width = batch_width();
    EXPECT_GE(width, 1u);
    EXPECT_LE(width, kMaxBatch);
    EXPECT_EQ(width & (width - 1), 0u);
    EXPECT_EQ(128 % width, 0u);
    EXPECT_NE(std::string(batch_variant_name()), "");
}

TEST(BatchTest, EveryCountGivesTheSingleNonceValues) {
    // A fixed seed gives the same job and nonces on each run, so a failure can be repeated.
    std::mt19937_64 rng(7);
    BlockInput job;
    for (auto& w : job.pre_pow_hash) w = rng();
    job.timestamp = rng();
    auto state = BlockState::create(job);
    ASSERT_TRUE(state) << state.error().display();

    for (std::size_t count = 0; count <= kMaxBatch; ++count) {
        SCOPED_TRACE(count);
        std::array<std::uint64_t, kMaxBatch> nonces;
        for (auto& n : nonces) n = rng();
        // Puts the largest possible nonce into every batch that is not empty.
        nonces[0] = ~std::uint64_t{0};
        // Entries past `count` must be left alone.
        std::array<Uint256, kMaxBatch + 1> values;
        const Uint256 untouched{{1, 2, 3, 4}};
        // The array is one entry longer than the largest batch, so even a full batch has an entry
        // behind it that would show an overrun.
        values.fill(untouched);
        calculate_pow_many(*state, nonces.data(), count, values.data());
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(values[i], state->calculate_pow(nonces[i])) << i;
        for (std::size_t i = count; i < values.size(); ++i) EXPECT_EQ(values[i], untouched) << i;
    }
}

}  // namespace
}  // namespace zelvo::pow
