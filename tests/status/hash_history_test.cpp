// Rates over a window of one worker's sampled hash count.
#include "status/hash_history.hpp"

#include <ostream>
#include <vector>

#include <gtest/gtest.h>

namespace zelvo::status {
namespace {

using namespace std::chrono_literals;
using Clock = HashHistory::Clock;

struct Sample {
    std::chrono::milliseconds at;
    std::uint64_t count;
};

// `per_second` hashes every second for `seconds` seconds, from `from` on.
std::vector<Sample> steady(std::uint64_t per_second, int seconds, std::chrono::milliseconds from = 0ms,
                           std::uint64_t start = 0) {
    std::vector<Sample> out;
    for (int i = 0; i <= seconds; ++i) out.push_back({from + i * 1000ms, start + per_second * i});
    return out;
}

std::vector<Sample> operator+(std::vector<Sample> a, const std::vector<Sample>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct RateCase {
    const char* name;
    std::vector<Sample> samples;
    std::size_t capacity;
    double rate_10s, rate_60s, rate_15m;
};

void PrintTo(const RateCase& c, std::ostream* out) { *out << c.name; }

class HashHistoryRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(HashHistoryRateTest, RatesOverEachWindow) {
    const RateCase& c = GetParam();
    HashHistory history(0, c.capacity);
    const Clock::time_point t0{};
    for (const Sample& s : c.samples) history.add(t0 + s.at, s.count);
    EXPECT_NEAR(history.rate(10s), c.rate_10s, 1e-6);
    EXPECT_NEAR(history.rate(60s), c.rate_60s, 1e-6);
    EXPECT_NEAR(history.rate(15min), c.rate_15m, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HashHistoryRateTest,
    ::testing::Values(
        RateCase{"no_sample", {}, HashHistory::kDefaultCapacity, 0, 0, 0},
        RateCase{"one_sample", {{0ms, 500}}, HashHistory::kDefaultCapacity, 0, 0, 0},
        // Shorter than every window: the rate over what there is.
        RateCase{"steady_5s", steady(100, 5), HashHistory::kDefaultCapacity, 100, 100, 100},
        // Idle for a minute, then 1000 per second for 10 s.
        RateCase{"burst_after_idle", steady(0, 60) + steady(1000, 10, 61'000ms, 1000),
                 HashHistory::kDefaultCapacity, 1000, 11000.0 / 60, 11000.0 / 71},
        // 20 minutes at 50, the last 10 s at 80: the 15 min window sees only its own.
        RateCase{"long_history", steady(50, 1190) + steady(80, 9, 1191'000ms, 50 * 1190 + 80),
                 HashHistory::kDefaultCapacity, 80, (50.0 * 50 + 80 * 10) / 60, (50.0 * 890 + 80 * 10) / 900},
        // A tick 400 ms late still counts inside the window: 10.4 s, not 9.4 s.
        RateCase{"late_tick", {{0ms, 0}, {600ms, 60}, {10'400ms, 1040}}, HashHistory::kDefaultCapacity,
                 1040 / 10.4, 1040 / 10.4, 1040 / 10.4},
        // A small ring keeps only its last samples.
        RateCase{"small_ring", steady(10, 3) + steady(1000, 3, 4000ms, 1030), 3, 1000, 1000, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HashHistory, TheLastGrowthIsTheLastSampleThatSawNewHashes) {
    const Clock::time_point t0{};
    HashHistory fresh(0);
    fresh.add(t0, 0);
    fresh.add(t0 + 1s, 0);
    EXPECT_FALSE(fresh.last_growth()) << "no hash yet";
    fresh.add(t0 + 2s, 7);
    fresh.add(t0 + 3s, 7);
    EXPECT_EQ(fresh.last_growth(), t0 + 2s);

    // Hashes made before the first sample count from the baseline.
    HashHistory registered(100);
    registered.add(t0, 100);
    EXPECT_FALSE(registered.last_growth());
    HashHistory busy(100);
    busy.add(t0, 150);
    EXPECT_EQ(busy.last_growth(), t0);
}

}  // namespace
}  // namespace zelvo::status
