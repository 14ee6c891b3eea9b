// Rates over a window of one worker's sampled hash count, and over the intervals
// of a grid.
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

// --- Intervals of a grid, for the chart ------------------------------------------------

struct BucketCase {
    const char* name;
    std::vector<Sample> samples;
    std::size_t capacity;
    std::size_t count;
    std::chrono::milliseconds now;
    std::vector<std::pair<std::chrono::seconds, double>> expected;  // end since the origin, rate
};

void PrintTo(const BucketCase& c, std::ostream* out) { *out << c.name; }

class HashHistoryBucketTest : public ::testing::TestWithParam<BucketCase> {};

TEST_P(HashHistoryBucketTest, RatesOfTheIntervalsOfTheGrid) {
    const BucketCase& c = GetParam();
    HashHistory history(0, c.capacity);
    const Clock::time_point origin{};
    for (const Sample& s : c.samples) history.add(origin + s.at, s.count);
    const std::vector<HashHistory::Bucket> buckets = history.buckets(origin, 10s, c.count, origin + c.now);
    ASSERT_EQ(buckets.size(), c.expected.size());
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        EXPECT_EQ(buckets[i].end, origin + c.expected[i].first) << "interval " << i;
        EXPECT_NEAR(buckets[i].rate, c.expected[i].second, 1e-6) << "interval " << i;
    }
}

constexpr std::size_t kCap = HashHistory::kDefaultCapacity;

INSTANTIATE_TEST_SUITE_P(
    Table, HashHistoryBucketTest,
    ::testing::Values(
        BucketCase{"no_sample", {}, kCap, 90, 35'000ms, {}},
        BucketCase{"one_sample", {{300ms, 10}}, kCap, 90, 35'000ms, {}},
        // Samples 0.3 s after each second: each interval runs from the sample before
        // its start to the one before its end. The interval still running is left out.
        BucketCase{"steady", steady(100, 35, 300ms), kCap, 90, 35'500ms, {{10s, 100}, {20s, 100}, {30s, 100}}},
        BucketCase{"not_yet_one_interval", steady(100, 8, 300ms), kCap, 90, 9'900ms, {}},
        // The worker came 4.3 s in: its first interval has what there is.
        BucketCase{"begins_inside_an_interval", steady(100, 20, 4'300ms), kCap, 90, 25'000ms,
                   {{10s, 100}, {20s, 100}}},
        // Idle for the first interval, then 500 a second.
        BucketCase{"rate_changes", steady(0, 9, 300ms) + steady(500, 20, 10'300ms, 500), kCap, 90, 30'500ms,
                   {{10s, 0}, {20s, 500}, {30s, 500}}},
        // Only the newest intervals that were asked for.
        BucketCase{"the_last_count", steady(100, 60, 300ms), kCap, 2, 60'500ms, {{50s, 100}, {60s, 100}}},
        // No samples from 12.3 s to 31.3 s: the interval with none is left out, the
        // next one averages over the pause.
        BucketCase{"a_pause_in_sampling", steady(100, 12, 300ms) + steady(100, 14, 31'300ms, 3100), kCap, 90,
                   45'500ms, {{10s, 100}, {20s, 100}, {40s, (3900.0 - 1200) / 27}}},
        // A small ring keeps only its last samples: earlier intervals are gone.
        BucketCase{"small_ring", steady(100, 40, 300ms), 12, 90, 40'500ms, {{40s, 100}}}),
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
