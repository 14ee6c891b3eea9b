// The stop from outside: each subscribed action runs exactly once, whenever it
// subscribed, and never after its subscription ended; and the last summary's text.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/stop_request.hpp"
#include "app/stop_summary.hpp"

namespace zelvo::app {
namespace {

using namespace std::chrono_literals;

TEST(StopRequest, EveryActionRunsOnceWheneverItSubscribed) {
    StopRequest stop;
    int before = 0, after = 0, ended = 0;
    auto early = stop.on_stop([&] { ++before; });
    {
        auto gone = stop.on_stop([&] { ++ended; });
    }
    EXPECT_FALSE(stop.requested());
    EXPECT_TRUE(stop.request("SIGTERM"));
    EXPECT_FALSE(stop.request("SIGINT")) << "only the first asks";
    EXPECT_EQ(stop.reason(), "SIGTERM");
    auto late = stop.on_stop([&] { ++after; });  // runs at once
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
    EXPECT_EQ(ended, 0) << "an ended subscription runs nothing";
}

TEST(Broadcast, EndingASubscriptionWaitsForItsRunningAction) {
    Broadcast broadcast;
    std::atomic<bool> inside{false}, finished{false};
    auto subscription = std::make_unique<Broadcast::Subscription>(broadcast.subscribe([&] {
        inside = true;
        std::this_thread::sleep_for(100ms);
        finished = true;
    }));
    std::thread firing([&] { broadcast.fire(); });
    while (!inside) std::this_thread::yield();
    subscription.reset();
    EXPECT_TRUE(finished) << "the action was still using what its subscriber owns";
    firing.join();
    broadcast.fire();  // nothing left to run
}

TEST(StopSummary, UptimeHashesAndEveryShareTotal) {
    EXPECT_EQ(duration_text(std::chrono::seconds(7)), "7 s");
    EXPECT_EQ(duration_text(std::chrono::seconds(120)), "2 min 00 s");
    EXPECT_EQ(duration_text(std::chrono::seconds(3 * 3600 + 2 * 60 + 5)), "3 h 02 min 05 s");

    status::StatusSnapshot snapshot;
    snapshot.uptime = std::chrono::seconds(123);
    snapshot.workers = {{"cpu", 1'000'000'000, 0, 0, 0, {}}, {"#0 gpu", 230'000'000, 0, 0, 0, {}}};
    snapshot.shares = {12, 10, 1, 0, 0, 0, 1};
    const auto lines = stop_summary(snapshot);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Ran for 2 min 03 s: 1230000000 hashes, 10.00 Mhash/s on average");
    EXPECT_EQ(lines[1], "Shares: found 12, accepted 10, stale 1, duplicate 0, low difficulty 0, rejected 0, lost 1");
    EXPECT_EQ(stop_summary(status::StatusSnapshot{})[0], "Ran for 0 s: 0 hashes, 0.00 hash/s on average");
}

}  // namespace
}  // namespace zelvo::app
