// Every winner of a launch: over a nonce range known in advance the device reports
// exactly the nonces whose processor value is below the target, in both nonce
// modes and both matrix layouts; past the result buffer's room it keeps as many
// as fit and counts the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "opencl_test_support.hpp"
#include "worker/nonce_gen.hpp"
#include "worker/program_build.hpp"

namespace zelvo::opencl {
namespace {

using test::block_state;
using test::direct_worker;
using test::pow_vectors;
using test::run_once;

constexpr std::size_t kWorkItems = 4096;
constexpr std::uint64_t kMask = kWorkItems - 1;
constexpr std::uint64_t kFixed = 0x5eed000000000000ull;

class LaunchResultsTest : public ::testing::TestWithParam<std::tuple<test::Implementation, bool, bool>> {
protected:
    bool packed() const { return std::get<1>(GetParam()); }
    bool xoshiro() const { return std::get<2>(GetParam()); }

    // The nonce each work item of the next launch tests. Lean: base XOR k under a
    // 12-bit mask, over 4096 work items every nonce of the range once, whatever
    // the base. Xoshiro: the next output of each work item's state.
    std::vector<std::uint64_t> next_nonces(OpenClWorker& worker) const {
        std::vector<std::uint64_t> nonces;
        if (!xoshiro()) {
            for (std::uint64_t k = 0; k < kWorkItems; ++k) nonces.push_back(k | kFixed);
            return nonces;
        }
        const auto words = worker.read_random_state();
        for (std::size_t k = 0; k < kWorkItems; ++k) {
            Xoshiro256 g;
            std::copy(words.begin() + static_cast<std::ptrdiff_t>(4 * k),
                      words.begin() + static_cast<std::ptrdiff_t>(4 * k + 4), g.s.begin());
            nonces.push_back((g.next() & kMask) | kFixed);
        }
        return nonces;
    }
};

TEST_P(LaunchResultsTest, ALaunchReportsExactlyTheProcessorsWinnersAndCountsThoseBeyondTheRoom) {
    auto worker = direct_worker(std::get<0>(GetParam()), xoshiro() ? NonceGenMode::xoshiro : NonceGenMode::lean,
                                kWorkItems, packed() ? test::MatrixLayout::packed : test::MatrixLayout::unpacked);
    ASSERT_NE(worker, nullptr);
    const auto state = block_state(pow_vectors().front().job);
    // 100 winners fit the room; 300 do not.
    for (const std::size_t winners : {std::size_t{100}, std::size_t{300}}) {
        SCOPED_TRACE(winners);
        const std::vector<std::uint64_t> nonces = next_nonces(*worker);
        std::vector<pow::Uint256> values;
        for (const std::uint64_t nonce : nonces) values.push_back(state.calculate_pow(nonce));
        std::vector<pow::Uint256> sorted = values;
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto& a, const auto& b) { return pow::Uint256::meets(a, b) && a != b; });
        // Strictly below the target: the values under the `winners`-th lowest.
        const pow::Uint256 target = sorted[winners];
        std::vector<std::uint64_t> expected;
        for (std::size_t k = 0; k < nonces.size(); ++k) {
            if (pow::Uint256::meets(values[k], target) && values[k] != target) expected.push_back(nonces[k]);
        }
        // Work items that share a nonce share its value: at the boundary fewer may
        // be below than `winners`.
        ASSERT_GT(expected.size(), winners / 2);

        auto found = run_once(*worker, state, target, kMask, kFixed);
        std::sort(expected.begin(), expected.end());
        std::sort(found.nonces.begin(), found.nonces.end());
        if (expected.size() <= kResultSlots) {
            EXPECT_EQ(found.nonces, expected);
            EXPECT_EQ(found.beyond_room, 0u);
        } else {
            EXPECT_EQ(found.nonces.size(), kResultSlots);
            EXPECT_EQ(found.beyond_room, expected.size() - kResultSlots);
            EXPECT_TRUE(std::includes(expected.begin(), expected.end(), found.nonces.begin(), found.nonces.end()))
                << "every kept nonce is a winner, none twice";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, LaunchResultsTest,
                         ::testing::Combine(::testing::ValuesIn(test::kImplementations), ::testing::Bool(),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).label) +
                                    (std::get<1>(info.param) ? "Packed" : "Unpacked") +
                                    (std::get<2>(info.param) ? "Xoshiro" : "Lean");
                         });

// What the host makes of the result buffer's words.
TEST(ResultWordsTest, TheCountSaysHowManyWereKeptAndHowManyFoundNoRoom) {
    const std::vector<std::uint64_t> slots = {11, 12, 13};
    const plugin::RunResults some = results_of(2, slots);
    EXPECT_EQ(some.nonces, (std::vector<std::uint64_t>{11, 12}));
    EXPECT_EQ(some.beyond_room, 0u);
    EXPECT_TRUE(results_of(0, slots).nonces.empty());

    const std::vector<std::uint64_t> full(kResultSlots, 5);
    const plugin::RunResults beyond = results_of(kResultSlots + 7, full);
    EXPECT_EQ(beyond.nonces.size(), kResultSlots);
    EXPECT_EQ(beyond.beyond_room, 7u);
}

}  // namespace
}  // namespace zelvo::opencl
