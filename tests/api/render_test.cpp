// The summary, the metrics, the health verdict and the chart's history, rendered
// from fixed snapshots.
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/health.hpp"
#include "api/history_json.hpp"
#include "api/metrics_text.hpp"
#include "api/summary_json.hpp"

namespace zelvo::api {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// A rig an hour into mining: connected, with a processor worker and a device that
// mines with the generic build and had faults.
status::StatusSnapshot busy_rig() {
    status::StatusSnapshot s;
    s.version = "0.1.0";
    s.uptime = 3605s;
    s.pool.address = "127.0.0.1:5555";
    s.pool.connected = true;
    s.pool.connected_since = std::chrono::system_clock::time_point(1'797'213'998s);
    s.pool.since_connected = 600s;
    s.pool.difficulty = 0.25;
    s.pool.job_id = "0000001a";
    s.pool.since_last_job = 3s;
    s.hashrate_10s = 11'680'000.004;
    s.hashrate_60s = 11'500'000;
    s.hashrate_15m = 11'412'345.678;
    s.workers = {{"cpu", 41'000'000'000, 3'680'000, 3'500'000, 3'412'345.678, 0ms, std::nullopt, 0, 0},
                 {"#0 gfx1030", 28'000'000'000, 8'000'000.004, 8'000'000, 8'000'000, 1s, status::SelfCheck::passed_generic,
                  2, 5}};
    s.shares = {12, 10, 1, 0, 0, 0, 1};
    s.latency = {11, 22.5, 1.8};
    return s;
}

// Just started: nothing known yet.
status::StatusSnapshot fresh() {
    // What is not set here keeps its default, and the tests rely on that: no connection time,
    // difficulty, job or last latency, and an empty worker list.
    status::StatusSnapshot s;
    s.version = "0.1.0";
    s.pool.address = "pool.example:5555";
    return s;
}

// Labels and addresses with every character the text format must escape, and
// bytes that are not UTF-8.
status::StatusSnapshot awkward_labels() {
    // Starting from the busy rig leaves the strings as the sole difference, so a failure with this
    // snapshot points at escaping.
    status::StatusSnapshot s = busy_rig();
    s.pool.address = "a\"b\\c\nd:1";
    s.workers[1].label = "#1 \"quoted\" back\\slash\nnew line \xff\xfe";
    return s;
}

TEST(SummaryJson, ABusyRig) {
    EXPECT_EQ(summary_json(busy_rig()),
              R"({"version":"0.1.0","uptime_s":3605,)"
              R"("pool":{"address":"127.0.0.1:5555","tls":false,"connected":true,)"
              R"("connected_since":"2026-12-14T02:06:38Z","difficulty":0.25,"job_id":"0000001a"},)"
              R"("hashrate":{"total_10s":11680000.0,"total_60s":11500000.0,"total_15m":11412345.68},)"
              R"("workers":[{"label":"cpu","hashrate_10s":3680000.0,"hashrate_60s":3500000.0,)"
              R"("self_check":null,"hardware_errors":0,"shares_beyond_buffer":0},)"
              R"({"label":"#0 gfx1030","hashrate_10s":8000000.0,"hashrate_60s":8000000.0,)"
              R"("self_check":"passed_generic","hardware_errors":2,"shares_beyond_buffer":5}],)"
              R"("shares":{"found":12,"accepted":10,"stale":1,"duplicate":0,"low_difficulty":0,"rejected":0,"lost":1},)"
              R"("latency_ms":{"last":1.8,"average":2.045}})");
}

TEST(SummaryJson, WhatIsNotKnownIsNull) {
    // A counter or rate that has not moved is a true 0, but a difficulty or latency that was never
    // measured must be null, or a reader would take 0 for a measurement.
    EXPECT_EQ(summary_json(fresh()),
              R"({"version":"0.1.0","uptime_s":0,)"
              R"("pool":{"address":"pool.example:5555","tls":false,"connected":false,)"
              R"("connected_since":null,"difficulty":null,"job_id":null},)"
              R"("hashrate":{"total_10s":0.0,"total_60s":0.0,"total_15m":0.0},"workers":[],)"
              R"("shares":{"found":0,"accepted":0,"stale":0,"duplicate":0,"low_difficulty":0,"rejected":0,"lost":0},)"
              R"("latency_ms":{"last":null,"average":null}})");
}

// The expected bytes EF BF BD stand in an ordinary literal beside the raw one, because a raw
// string would keep the \x escapes as plain characters. Two stray bytes must give two
// replacements, not one for the pair.
TEST(SummaryJson, BytesThatAreNotUtf8AreReplacedNotFatal) {
    // Each stray byte becomes U+FFFD.
    EXPECT_THAT(summary_json(awkward_labels()),
                HasSubstr(R"("label":"#1 \"quoted\" back\\slash\nnew line )" "\xEF\xBF\xBD\xEF\xBF\xBD\""));
}

TEST(MetricsText, ABusyRigHasEveryFigure) {
    const std::string text = metrics_text(busy_rig());
    for (const char* line : {
             "# TYPE zelvo_info gauge\nzelvo_info{version=\"0.1.0\"} 1\n",
             "zelvo_uptime_seconds 3605\n",
             "zelvo_pool_info{address=\"127.0.0.1:5555\",tls=\"false\"} 1\n",
             "zelvo_pool_connected 1\n",
             "zelvo_pool_connection_start_time_seconds 1797213998\n",
             "zelvo_pool_difficulty 0.25\n",
             "zelvo_hashrate_hashes_per_second{window=\"15m\"} 11412345.678\n",
             "zelvo_worker_hashrate_hashes_per_second{worker=\"cpu\",window=\"10s\"} 3680000\n",
             "zelvo_worker_hashrate_hashes_per_second{worker=\"#0 gfx1030\",window=\"60s\"} 8000000\n",
             "# TYPE zelvo_worker_hashes_total counter\n",
             "zelvo_worker_hashes_total{worker=\"#0 gfx1030\"} 28000000000\n",
             "# TYPE zelvo_worker_hardware_errors_total counter\n",
             "zelvo_worker_hardware_errors_total{worker=\"cpu\"} 0\n",
             "zelvo_worker_hardware_errors_total{worker=\"#0 gfx1030\"} 2\n",
             "# TYPE zelvo_worker_shares_beyond_buffer_total counter\n",
             "zelvo_worker_shares_beyond_buffer_total{worker=\"#0 gfx1030\"} 5\n",
             "zelvo_shares_found_total 12\n",
             "zelvo_shares_total{outcome=\"accepted\"} 10\n",
             "zelvo_shares_total{outcome=\"stale\"} 1\n",
             "zelvo_shares_total{outcome=\"lost\"} 1\n",
             "zelvo_share_latency_last_seconds 0.0018\n",
             "# TYPE zelvo_share_latency_seconds summary\n",
             "zelvo_share_latency_seconds_sum 0.0225\nzelvo_share_latency_seconds_count 11\n",
         }) {
        EXPECT_THAT(text, HasSubstr(line));
    }
}

TEST(MetricsText, WhatIsNotKnownIsLeftOut) {
    // The connected flag and the latency count have a meaningful zero and stay in the text; the
    // names in the loop below have no value yet and must be absent.
    const std::string text = metrics_text(fresh());
    EXPECT_THAT(text, HasSubstr("zelvo_pool_connected 0\n"));
    EXPECT_THAT(text, HasSubstr("zelvo_share_latency_seconds_count 0\n"));
    // Searching for bare names also catches a leftover HELP or TYPE line without a sample. The
    // prefix "zelvo_worker_" covers the hashrate and the hash counter of the workers at once.
    for (const char* name : {"zelvo_pool_connection_start_time_seconds", "zelvo_pool_difficulty",
                             "zelvo_worker_", "zelvo_share_latency_last_seconds"}) {
        EXPECT_THAT(text, Not(HasSubstr(name)));
    }
}

TEST(MetricsText, LabelValuesAreEscaped) {
    const std::string text = metrics_text(awkward_labels());
    EXPECT_THAT(text, HasSubstr(R"(zelvo_pool_info{address="a\"b\\c\nd:1",tls="false"} 1)"));
    EXPECT_THAT(text, HasSubstr(R"(zelvo_worker_hashes_total{worker="#1 \"quoted\" back\\slash\nnew line ??"})"));
}

TEST(MetricsText, TheHealthVerdictIsOneGauge) {
    EXPECT_EQ(health_metric_text(Health{}),
              "# HELP zelvo_healthy 1 while /api/v1/health answers ok, else 0.\n"
              "# TYPE zelvo_healthy gauge\nzelvo_healthy 1\n");
    EXPECT_THAT(health_metric_text(Health{{"not connected to the pool"}}), HasSubstr("\nzelvo_healthy 0\n"));
}

// --- History ---------------------------------------------------------------------------

TEST(HistoryJson, PointsAreEndAndRatePairsOldestFirst) {
    status::HistorySnapshot history;
    history.uptime = 47s;
    history.workers = {{"cpu", {{20s, 3'500'000.004}, {30s, 3'612'000.5}, {40s, 0}}},
                       {"#0 gfx1030", {{40s, 8'000'000}}},
                       {"#1 \"new\" \xff", {}}};
    EXPECT_EQ(history_json(history),
              R"({"interval_s":10,"uptime_s":47,"workers":[)"
              R"({"label":"cpu","points":[[20,3500000.0],[30,3612000.5],[40,0.0]]},)"
              R"({"label":"#0 gfx1030","points":[[40,8000000.0]]},)"
              R"({"label":"#1 \"new\" )" "\xEF\xBF\xBD" R"(","points":[]}]})");
}

#ifdef ZELVO_PROMTOOL  // the Linux build's; the Windows tests run under Wine without it
// Prometheus' own checker takes every rendering (also its lint: names, units,
// help texts, counters ending in _total).
struct PromtoolCase {
    const char* name;
    status::StatusSnapshot (*snapshot)();
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages in place
// of the raw bytes of the struct.
void PrintTo(const PromtoolCase& c, std::ostream* out) { *out << c.name; }

class MetricsPromtoolTest : public ::testing::TestWithParam<PromtoolCase> {};

TEST_P(MetricsPromtoolTest, PromtoolAcceptsIt) {
    // What /metrics serves: the figures and the health verdict.
    const status::StatusSnapshot snapshot = GetParam().snapshot();
    const std::string text = metrics_text(snapshot) + health_metric_text(assess_health(snapshot, 120s));
    FILE* promtool = ::popen(ZELVO_PROMTOOL " check metrics", "w");
    ASSERT_NE(promtool, nullptr);
    std::fwrite(text.data(), 1, text.size(), promtool);
    const int status = ::pclose(promtool);
    EXPECT_EQ(status, 0) << text;
}

INSTANTIATE_TEST_SUITE_P(Snapshots, MetricsPromtoolTest,
                         ::testing::Values(PromtoolCase{"busy_rig", busy_rig}, PromtoolCase{"fresh", fresh},
                                           PromtoolCase{"awkward_labels", awkward_labels}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

// --- Health ----------------------------------------------------------------------------

struct HealthCase {
    const char* name;
    // Takes its own copy of the busy rig and returns it changed. A plain function pointer is
    // enough because the lambdas in the table capture nothing.
    status::StatusSnapshot (*change)(status::StatusSnapshot);
    // In the order they must be reported; an empty list means healthy.
    std::vector<std::string> problems;
};

void PrintTo(const HealthCase& c, std::ostream* out) { *out << c.name; }

class HealthTest : public ::testing::TestWithParam<HealthCase> {};

TEST_P(HealthTest, Verdict) {
    const HealthCase& c = GetParam();
    // The 120 s are the limit for the age of the pool's job, quoted in the messages expected
    // below.
    const Health health = assess_health(c.change(busy_rig()), 120s);
    EXPECT_EQ(health.problems, c.problems);
    std::string expected = R"({"status":"ok"})";
    if (!c.problems.empty()) {
        std::string reason;
        // Two problems a and b give "a; b". Nothing is escaped for JSON here, so the texts in the
        // table must not contain quotes or backslashes.
        for (const auto& problem : c.problems) reason += (reason.empty() ? "" : "; ") + problem;
        expected = R"({"status":"unavailable","reason":")" + reason + "\"}";
    }
    EXPECT_EQ(health_json(health), expected);
}

using S = status::StatusSnapshot;

INSTANTIATE_TEST_SUITE_P(
    Table, HealthTest,
    ::testing::Values(
        HealthCase{"busy", [](S s) { return s; }, {}},
        HealthCase{"disconnected",
                   [](S s) {
                       s.pool = {};
                       return s;
                   },
                   {"not connected to the pool"}},
        HealthCase{"job_at_the_limit",
                   [](S s) {
                       s.pool.since_last_job = 120s;
                       return s;
                   },
                   {}},
        HealthCase{"job_too_old",
                   [](S s) {
                       s.pool.since_last_job = 121'500ms;
                       return s;
                   },
                   {"no job from the pool for 121 s (limit 120 s)"}},
        HealthCase{"no_job_yet_soon_after_connecting",
                   [](S s) {
                       s.pool.since_last_job.reset();
                       s.pool.since_connected = 30s;
                       return s;
                   },
                   {}},
        HealthCase{"no_job_long_after_connecting",
                   [](S s) {
                       s.pool.since_last_job.reset();
                       s.pool.since_connected = 125s;
                       return s;
                   },
                   {"no job from the pool in the 125 s since connecting (limit 120 s)"}},
        // A new connection whose pool has not sent a job yet counts from the last
        // job of the connection before.
        HealthCase{"reconnected_soon_after_the_last_job",
                   [](S s) {
                       s.pool.since_last_job.reset();
                       s.pool.since_connected = 2s;
                       s.pool.since_any_job = 10s;
                       return s;
                   },
                   {}},
        HealthCase{"reconnected_to_a_pool_that_went_silent",
                   [](S s) {
                       s.pool.since_last_job.reset();
                       s.pool.since_connected = 2s;
                       s.pool.since_any_job = 130s;
                       return s;
                   },
                   {"no job from the pool for 130 s (limit 120 s)"}},
        HealthCase{"worker_never_hashed",
                   [](S s) {
                       s.workers[0].since_last_hash.reset();
                       return s;
                   },
                   {"worker cpu has not hashed yet"}},
        HealthCase{"worker_stalled",
                   [](S s) {
                       s.workers[1].since_last_hash = 61s;
                       return s;
                   },
                   {"worker #0 gfx1030 has not hashed for 61 s"}},
        // A device left out by its self-check: the reason in place of its hashing.
        HealthCase{"device_failed_its_self_check",
                   [](S s) {
                       s.workers[1].self_check = status::SelfCheck::failed;
                       s.workers[1].since_last_hash.reset();
                       return s;
                   },
                   {"worker #0 gfx1030 is left out: its kernel computes wrong hashes"}},
        HealthCase{"everything_wrong",
                   [](S s) {
                       s.pool = {};
                       s.workers[0].since_last_hash = 600s;
                       s.workers[1].since_last_hash.reset();
                       return s;
                   },
                   {"not connected to the pool", "worker cpu has not hashed for 600 s",
                    "worker #0 gfx1030 has not hashed yet"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvo::api
