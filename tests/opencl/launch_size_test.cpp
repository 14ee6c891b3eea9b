// The sizing of launches by time, against simulated devices whose launch takes
// a fixed overhead plus the nonces over a rate: where it settles, how fast, what
// it does at its limits, and when it sizes anew.
#include "worker/launch_size.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace zelvo::opencl {
namespace {

using namespace std::chrono_literals;
using Nanos = std::chrono::nanoseconds;

// A device hashing `rate` nonces a second after `overhead`; the first launch at
// every new size costs `first_extra` more (a runtime compiling for the size).
struct SimulatedDevice {
    double rate;
    Nanos overhead = 50us;
    Nanos first_extra = 0ns;
    std::uint64_t last_size = 0;

    Nanos launch(std::uint64_t nonces) {
        Nanos took = overhead + Nanos(static_cast<std::int64_t>(static_cast<double>(nonces) / rate * 1e9));
        if (nonces != last_size) took += first_extra;
        last_size = nonces;
        return took;
    }
};

// Launches until settled (at most `limit`); the number of launches it took.
int settle(LaunchSizer& sizer, SimulatedDevice& device, int limit = 40) {
    for (int launches = 1; launches <= limit; ++launches) {
        const std::uint64_t size = sizer.size();
        EXPECT_EQ(size % sizer.limits().step, 0u);
        EXPECT_GE(size, sizer.limits().minimum);
        EXPECT_LE(size, sizer.limits().maximum);
        if (sizer.record(device.launch(size)) == LaunchSizer::Change::settled) return launches;
    }
    return limit + 1;
}

// A GPU-like device: 36 compute units of 256, up to the default ratio.
const LaunchSizer::Limits kGpu{36 * 256, 512ull * 36 * 256, 256};

struct SettleCase {
    const char* name;
    double rate;
    Nanos first_extra;
    // Where it must settle: the time of a launch there, or the limit it sits at.
    Nanos low, high;
    int most_launches;
};

class LaunchSizerSettleTest : public ::testing::TestWithParam<SettleCase> {};

TEST_P(LaunchSizerSettleTest, SettlesNearTheTargetOrAtTheLimitInAFewLaunches) {
    const SettleCase& c = GetParam();
    LaunchSizer sizer(kGpu);
    SimulatedDevice device{c.rate, 50us, c.first_extra};
    const int launches = settle(sizer, device);
    EXPECT_LE(launches, c.most_launches);
    ASSERT_TRUE(sizer.settled());
    device.first_extra = 0ns;
    const Nanos took = device.launch(sizer.size());
    EXPECT_GE(took, c.low) << sizer.size();
    EXPECT_LE(took, c.high) << sizer.size();
}

INSTANTIATE_TEST_SUITE_P(Devices, LaunchSizerSettleTest,
                         ::testing::Values(
                             // 2e7 nonces a second: settles by time, near 2 million nonces.
                             SettleCase{"by_time", 2e7, 0ns, 75ms, 125ms, 10},
                             // The same with a costly first launch at each size: that one is not timed.
                             SettleCase{"first_launch_compiles", 2e7, 2s, 75ms, 125ms, 10},
                             // Fast: the default ratio (4.7 million) takes 2.4 ms, and there it stays.
                             SettleCase{"fast_at_the_maximum", 2e9, 0ns, 0ms, 3ms, 8},
                             // Slow: one group per compute unit (9216) takes 0.9 s, and there it stays.
                             SettleCase{"slow_at_the_minimum", 1e4, 0ns, 900ms, 1s, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LaunchSizerTest, SizesAnewOnlyWhenThreeSettledLaunchesInARowDriftFar) {
    LaunchSizer sizer(kGpu);
    SimulatedDevice device{2e7};
    ASSERT_LE(settle(sizer, device), 10);
    const std::uint64_t settled = sizer.size();

    // Two slow launches and a normal one: no change.
    EXPECT_EQ(sizer.record(400ms), LaunchSizer::Change::none);
    EXPECT_EQ(sizer.record(400ms), LaunchSizer::Change::none);
    EXPECT_EQ(sizer.record(device.launch(settled)), LaunchSizer::Change::none);
    EXPECT_EQ(sizer.size(), settled);

    // The device becomes four times slower (something else uses it).
    device.rate /= 4;
    EXPECT_EQ(sizer.record(device.launch(settled)), LaunchSizer::Change::none);
    EXPECT_EQ(sizer.record(device.launch(settled)), LaunchSizer::Change::none);
    EXPECT_EQ(sizer.record(device.launch(settled)), LaunchSizer::Change::drifted);
    EXPECT_FALSE(sizer.settled());
    EXPECT_LT(sizer.size(), settled / 3);
    ASSERT_LE(settle(sizer, device), 6);
    const Nanos took = device.launch(sizer.size());
    EXPECT_GE(took, 75ms);
    EXPECT_LE(took, 125ms);
}

TEST(LaunchSizerTest, AtALimitLaunchesFarFromTheTargetAreNoDrift) {
    LaunchSizer fast(kGpu);
    SimulatedDevice quick{2e9};
    ASSERT_LE(settle(fast, quick), 8);
    ASSERT_EQ(fast.size(), kGpu.maximum);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(fast.record(quick.launch(fast.size())), LaunchSizer::Change::none);

    LaunchSizer slow(kGpu);
    SimulatedDevice crawl{1e4};
    ASSERT_LE(settle(slow, crawl), 3);
    ASSERT_EQ(slow.size(), kGpu.minimum);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(slow.record(crawl.launch(slow.size())), LaunchSizer::Change::none);
}

TEST(LaunchSizerTest, LimitsAreWholeStepsAndACapPullsTheSizeDown) {
    LaunchSizer sizer({1000, 1'000'000, 256});
    EXPECT_EQ(sizer.limits().minimum, 1024u) << "raised to a whole step";
    EXPECT_EQ(sizer.limits().maximum, 999'936u) << "lowered to a whole step";
    EXPECT_EQ(sizer.size(), 1024u) << "the start is the smallest size";

    SimulatedDevice device{1e9};
    ASSERT_LE(settle(sizer, device), 8);
    ASSERT_EQ(sizer.size(), 999'936u);
    sizer.cap(300'000);
    EXPECT_EQ(sizer.size(), 299'776u);
    EXPECT_FALSE(sizer.settled()) << "a new size is measured again";
    EXPECT_EQ(sizer.limits().maximum, 299'776u);
}

TEST(LaunchSizerTest, AStepLargerThanTheLimitsStillGivesOneStep) {
    LaunchSizer sizer({1, 100, 4096});
    EXPECT_EQ(sizer.limits().minimum, 4096u);
    EXPECT_EQ(sizer.limits().maximum, 4096u);
    SimulatedDevice device{1e3};
    EXPECT_LE(settle(sizer, device), 2);
    EXPECT_EQ(sizer.size(), 4096u);
}

}  // namespace
}  // namespace zelvo::opencl
