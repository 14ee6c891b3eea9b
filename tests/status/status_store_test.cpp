// What the status store makes of the pool side's and the mining side's reports.
#include "status/status_store.hpp"

#include <gtest/gtest.h>

namespace zelvo::status {
namespace {

using namespace std::chrono_literals;
using Clock = StatusStore::Clock;

class StatusStoreTest : public ::testing::Test {
protected:
    const Clock::time_point t0_ = Clock::now();
    const std::chrono::system_clock::time_point wall_ = std::chrono::system_clock::time_point(1'700'000'000s);
    StatusStore store_{"0.1.0", "pool.example:5555", t0_};
};

TEST_F(StatusStoreTest, BeforeAnyConnectionOnlyTheConfiguredPoolIsKnown) {
    const StatusSnapshot s = store_.snapshot(t0_ + 2500ms);
    EXPECT_EQ(s.version, "0.1.0");
    EXPECT_EQ(s.uptime, 2s);
    EXPECT_EQ(s.pool.address, "pool.example:5555");
    EXPECT_FALSE(s.pool.connected);
    EXPECT_FALSE(s.pool.since_connected);
    EXPECT_FALSE(s.pool.difficulty);
    EXPECT_TRUE(s.workers.empty());
    EXPECT_EQ(s.shares, ShareTotals{});
    EXPECT_FALSE(s.latency.last_ms);
    EXPECT_FALSE(s.latency.average_ms());
}

// A connection's own fields start afresh with it and go with it; what came from a
// closed connection is not taken for the next one.
TEST_F(StatusStoreTest, TheConnectionsOwnFieldsLiveAsLongAsIt) {
    store_.pool_connected("10.0.0.2:5555", true, t0_ + 1s, wall_);
    store_.pool_difficulty(0.25);
    store_.pool_message(t0_ + 2s);
    store_.pool_job("0000001a", t0_ + 3s);
    StatusSnapshot s = store_.snapshot(t0_ + 10s);
    EXPECT_EQ(s.pool.address, "10.0.0.2:5555");
    EXPECT_TRUE(s.pool.tls);
    EXPECT_TRUE(s.pool.connected);
    EXPECT_EQ(s.pool.connected_since, wall_);
    EXPECT_EQ(s.pool.since_connected, 9s);
    EXPECT_EQ(s.pool.difficulty, 0.25);
    EXPECT_EQ(s.pool.job_id, "0000001a");
    EXPECT_EQ(s.pool.since_last_job, 7s);
    EXPECT_EQ(s.pool.since_last_message, 8s);

    store_.pool_disconnected();
    store_.pool_job("late", t0_ + 11s);  // a straggler of the closed connection
    store_.pool_difficulty(2);
    s = store_.snapshot(t0_ + 12s);
    EXPECT_FALSE(s.pool.connected);
    EXPECT_EQ(s.pool.address, "10.0.0.2:5555");
    EXPECT_FALSE(s.pool.connected_since);
    EXPECT_FALSE(s.pool.since_connected);
    EXPECT_FALSE(s.pool.difficulty);
    EXPECT_FALSE(s.pool.job_id);
    EXPECT_FALSE(s.pool.since_last_job);

    store_.pool_connected("10.0.0.2:5555", false, t0_ + 13s, wall_ + 13s);
    s = store_.snapshot(t0_ + 14s);
    EXPECT_TRUE(s.pool.connected);
    EXPECT_FALSE(s.pool.job_id) << "no job on this connection yet";
    EXPECT_FALSE(s.pool.since_last_job);
    EXPECT_EQ(s.pool.since_connected, 1s);
}

TEST_F(StatusStoreTest, ShareTotalsAndLatencyAddUpOverConnections) {
    store_.pool_connected("a:1", false);
    for (int i = 0; i < 4; ++i) store_.share_found();
    store_.share_answered(ShareAnswer::Accepted, 10ms);
    store_.share_answered(ShareAnswer::Stale, 30ms);
    store_.share_answered(ShareAnswer::Duplicate, std::nullopt);  // for a request that carried no known share
    store_.pool_disconnected();
    store_.shares_lost(2);
    store_.pool_connected("a:1", false);
    store_.share_found();
    store_.share_answered(ShareAnswer::LowDifficulty, 5ms);
    store_.share_answered(ShareAnswer::Rejected, 15ms);

    const StatusSnapshot s = store_.snapshot();
    EXPECT_EQ(s.shares, (ShareTotals{5, 1, 1, 1, 1, 1, 2}));
    EXPECT_EQ(s.latency.answers, 4u);
    EXPECT_EQ(s.latency.last_ms, 15.0);
    EXPECT_EQ(s.latency.average_ms(), 15.0);
}

// Workers are listed in the order they first asked for a counter; the same label
// and ordinal always get the same counter. Rates come from the samples, the count
// from the counter itself.
TEST_F(StatusStoreTest, WorkersKeepTheirCounterAndTheirOrder) {
    HashCount cpu = store_.worker_counter("cpu");
    HashCount gpu = store_.worker_counter("#0 card");
    HashCount twin = store_.worker_counter("#0 card", 1);
    EXPECT_EQ(store_.worker_counter("cpu"), cpu);
    EXPECT_EQ(store_.worker_counter("#0 card", 1), twin);
    EXPECT_NE(gpu, twin);

    for (int second = 0; second <= 20; ++second) {
        *cpu = 1000u * second;
        *gpu = second < 5 ? 400u * second : 2000u;  // stalls after 5 s
        store_.sample(t0_ + second * 1s);
    }
    *cpu += 123;  // not sampled yet
    const StatusSnapshot s = store_.snapshot(t0_ + 20s);
    ASSERT_EQ(s.workers.size(), 3u);
    EXPECT_EQ(s.workers[0].label, "cpu");
    EXPECT_EQ(s.workers[0].hashes, 20123u);
    EXPECT_DOUBLE_EQ(s.workers[0].hashrate_10s, 1000);
    EXPECT_DOUBLE_EQ(s.workers[0].hashrate_60s, 1000);
    EXPECT_EQ(s.workers[0].since_last_hash, 0s);
    EXPECT_EQ(s.workers[1].label, "#0 card");
    EXPECT_DOUBLE_EQ(s.workers[1].hashrate_10s, 0);
    EXPECT_DOUBLE_EQ(s.workers[1].hashrate_60s, 100);
    EXPECT_EQ(s.workers[1].since_last_hash, 15s);  // its last growth, to 2000, at 5 s
    EXPECT_EQ(s.workers[2].label, "#0 card");
    EXPECT_FALSE(s.workers[2].since_last_hash) << "never hashed";
    EXPECT_DOUBLE_EQ(s.hashrate_10s, 1000);
    EXPECT_DOUBLE_EQ(s.hashrate_60s, 1100);
}

// A connection without a job yet still knows when the last job of any connection came.
TEST_F(StatusStoreTest, TheLastJobOfAnyConnectionOutlivesIt) {
    EXPECT_FALSE(store_.snapshot(t0_ + 1s).pool.since_any_job);
    store_.pool_connected("a:1", false, t0_ + 1s, wall_);
    store_.pool_job("1", t0_ + 2s);
    EXPECT_EQ(store_.snapshot(t0_ + 5s).pool.since_any_job, 3s);
    store_.pool_disconnected();
    store_.pool_connected("a:1", false, t0_ + 8s, wall_ + 8s);
    StatusSnapshot s = store_.snapshot(t0_ + 9s);
    EXPECT_FALSE(s.pool.since_last_job);
    EXPECT_EQ(s.pool.since_any_job, 7s);
    store_.pool_job("2", t0_ + 10s);
    s = store_.snapshot(t0_ + 12s);
    EXPECT_EQ(s.pool.since_last_job, 2s);
    EXPECT_EQ(s.pool.since_any_job, 2s);
}

// Every worker's rates over the 10-second intervals since the miner started, from
// the samples the sampler took; a worker registered later starts later.
TEST_F(StatusStoreTest, HistoryHasEveryWorkersIntervalsSinceTheStart) {
    HashCount cpu = store_.worker_counter("cpu");
    for (int second = 0; second <= 25; ++second) {
        *cpu = 2000u * second;
        store_.sample(t0_ + 500ms + second * 1s);
    }
    HashCount card = store_.worker_counter("#0 card");
    for (int second = 26; second <= 40; ++second) {
        *cpu = 2000u * second;
        *card = 300u * (second - 26);
        store_.sample(t0_ + 500ms + second * 1s);
    }
    const HistorySnapshot h = store_.history(t0_ + 41s);
    EXPECT_EQ(h.interval, 10s);
    EXPECT_EQ(h.uptime, 41s);
    ASSERT_EQ(h.workers.size(), 2u);
    EXPECT_EQ(h.workers[0].label, "cpu");
    EXPECT_EQ(h.workers[0].points, (std::vector<RatePoint>{{10s, 2000}, {20s, 2000}, {30s, 2000}, {40s, 2000}}));
    EXPECT_EQ(h.workers[1].label, "#0 card");
    EXPECT_EQ(h.workers[1].points, (std::vector<RatePoint>{{30s, 300}, {40s, 300}}));
}

}  // namespace
}  // namespace zelvo::status
