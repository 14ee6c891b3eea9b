// The hash-rate report: its text as a pure function, and the running task.
#include "miner/hashrate_reporter.hpp"

#include <future>
#include <string>
#include <thread>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "miner_test_support.hpp"

namespace zelvo::miner {
namespace {

using namespace test;

struct RateCase {
    double rate;
    const char* shown;
};

class RateTextTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateTextTest, ValueAndUnit) { EXPECT_EQ(format_rate(GetParam().rate), GetParam().shown); }

// The unit is picked from the unrounded rate: 999999 is still below the Mhash/s limit, and its
// 999.999 then rounds to 1000.00 Khash/s. Thash/s is the last unit; from 1e15 on the rate is
// printed undivided in hash/s.
INSTANTIATE_TEST_SUITE_P(Units, RateTextTest,
                         ::testing::Values(RateCase{0.5, "0.50 hash/s"}, RateCase{999.99, "999.99 hash/s"},
                                           RateCase{1000, "1.00 Khash/s"}, RateCase{1234.5, "1.23 Khash/s"},
                                           RateCase{999999, "1000.00 Khash/s"}, RateCase{1e6, "1.00 Mhash/s"},
                                           RateCase{2.5e9, "2.50 Ghash/s"}, RateCase{1e12, "1.00 Thash/s"},
                                           RateCase{999e12, "999.00 Thash/s"},
                                           RateCase{1e15, "1000000000000000.00 hash/s"},
                                           RateCase{2e15, "2000000000000000.00 hash/s"}));

struct ReportCase {
    const char* name;
    std::uint64_t total;
    std::vector<DeviceCount> devices;
    std::vector<ReportLine> lines;
};

class ReportLinesTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportLinesTest, Lines) {
    // Every case covers ten seconds, so the expected rates are the counts divided by ten: 12345
    // hashes give 1234.5 hash/s, shown as 1.23 Khash/s.
    const auto lines = report_lines(GetParam().total, GetParam().devices, 10.0);
    ASSERT_EQ(lines.size(), GetParam().lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].level, GetParam().lines[i].level) << i;
        EXPECT_EQ(lines[i].text, GetParam().lines[i].text) << i;
    }
}

const char* const kStalled =
    "Workers stalled or crashed. Considered reducing workload and check that your node is synced";

INSTANTIATE_TEST_SUITE_P(
    Reports, ReportLinesTest,
    ::testing::Values(ReportCase{"total", 12345, {}, {{spdlog::level::info, "Current hashrate is 1.23 Khash/s"}}},
                      ReportCase{"nothing", 0, {}, {{spdlog::level::warn, kStalled}}},
                      ReportCase{"devices",
                                 20000,
                                 {{"#0 busy", 15000}, {"#1 idle", 0}},
                                 {{spdlog::level::info, "Current hashrate is 2.00 Khash/s"},
                                  {spdlog::level::info, "Device #0 busy: 1.50 Khash/s"},
                                  {spdlog::level::warn, "Device #1 idle:0 hash/s"}}},
                      // Hardware errors count since the start and show once there are any.
                      ReportCase{"hardware_errors",
                                 20000,
                                 {{"#0 faulty", 15000, 1}, {"#1 stopped", 0, 3}, {"#2 sound", 5000, 0}},
                                 {{spdlog::level::info, "Current hashrate is 2.00 Khash/s"},
                                  {spdlog::level::info, "Device #0 faulty: 1.50 Khash/s, 1 hardware error"},
                                  {spdlog::level::warn, "Device #1 stopped:0 hash/s, 3 hardware errors"},
                                  {spdlog::level::info, "Device #2 sound: 500.00 hash/s"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ElapsedSeconds, ZeroUnlessLater) {
    const auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(elapsed_seconds(t, t), 0.0);
    EXPECT_EQ(elapsed_seconds(t, t - 1s), 0.0);
    EXPECT_DOUBLE_EQ(elapsed_seconds(t, t + 2500ms), 2.5);
}

// The task on a short period: counts made before the first tick (from the
// baselines on) show in the first report (the first tick only records its time),
// the counters are read without being reset, an idle interval warns, and abort
// ends the task. Of two devices with one label the last shows, the total has both.
TEST(HashrateReporterTask, ReportsDifferencesAndStopsOnAbort) {
    // Declared first so that it is destroyed last: the future from std::async blocks in its
    // destructor until run_for() returns, and the io_context and the capture must still exist
    // then.
    LogCapture logs;
    asio::io_context io;
    auto counters = std::make_shared<WorkerCounters>();
    counters->cpu = CountedWorker{"cpu", make_hash_counter(), 1000};
    counters->devices.push_back(CountedWorker{"#0 gpu", make_hash_counter(), 0});
    counters->devices.push_back(CountedWorker{"#1 twin", make_hash_counter(), 0});
    counters->devices.push_back(CountedWorker{"#1 twin", make_hash_counter(), 0});
    // 1000 is this worker's baseline, so 12345 count for it. With 500 and 7000 from the devices
    // the first report covers 19845 hashes.
    counters->cpu->counter->store(1000 + 12345);
    counters->devices[0].counter->store(500);
    counters->devices[1].counter->store(7000);
    counters->devices[2].counter->store(0);

    auto reporter = HashrateReporter::start(io.get_executor(), counters, 100ms);
    auto ran = std::async(std::launch::async, [&io] { io.run_for(30s); });

    // An interval without hashes can only follow the one that took all the counts above, so once
    // this warning is there the rate report is in the log too.
    ASSERT_TRUE(logs.wait_for("WARN", "zelvo_miner::miner", kStalled));
    reporter->abort();
    // run_for() returns early only when the context runs out of work. The two waits take about 20
    // s at most, less than its 30 s, so its time limit can't pass for the abort.
    ASSERT_EQ(ran.wait_for(10s), std::future_status::ready) << "abort did not end the task";

    EXPECT_EQ(counters->total(), 1000u + 12345 + 500 + 7000) << "the counters are never reset";
    const std::string text = logs.text();
    std::size_t reports = 0;
    for (auto at = text.find("] Current hashrate is "); at != std::string::npos;
         at = text.find("] Current hashrate is ", at + 1))
        ++reports;
    // Idle intervals write the warning instead, so the number of ticks that passed doesn't matter
    // here.
    EXPECT_EQ(reports, 1u) << text;
    // A rate over zero seconds would print as inf. The search is case-sensitive, so the level INFO
    // doesn't match.
    EXPECT_EQ(text.find("inf"), std::string::npos) << "the first tick reported over no time";
    EXPECT_NE(text.find("] Device #0 gpu: "), std::string::npos);
    // This device has 500 hashes in the first report, so its zero can only come from a later, idle
    // interval.
    EXPECT_NE(text.find("WARN  zelvo_miner::miner] Device #0 gpu:0 hash/s"), std::string::npos);
    // The second "#1 twin" did nothing and is the one shown; its twin's 7000 count
    // only in the total.
    EXPECT_EQ(text.find("] Device #1 twin: "), std::string::npos) << text;
    EXPECT_NE(text.find("WARN  zelvo_miner::miner] Device #1 twin:0 hash/s"), std::string::npos);
}

// Each look: what every worker did since the previous one (from the baselines at
// first), summed into the total; a label that repeats shows its last device.
TEST(HashDifferences, EachLookCountsWhatTheWorkersDidSinceThePrevious) {
    auto counters = std::make_shared<WorkerCounters>();
    counters->cpu = CountedWorker{"cpu", make_hash_counter(), 100};
    counters->devices.push_back(CountedWorker{"#1 b", make_hash_counter(), 0, std::make_shared<status::DeviceState>()});
    counters->devices.push_back(CountedWorker{"#0 a", make_hash_counter(), 10});
    counters->devices.push_back(CountedWorker{"#0 a", make_hash_counter(), 0});
    auto& b_errors = counters->devices[0].state->hardware_errors;
    auto& cpu = *counters->cpu->counter;
    auto& b = *counters->devices[0].counter;
    auto& a = *counters->devices[1].counter;
    auto& a_twin = *counters->devices[2].counter;
    cpu = 100;
    a = 10;
    HashDifferences differences(counters);

    using Devices = std::vector<DeviceCount>;
    struct Step {
        std::uint64_t cpu, b, a, a_twin;  // counts before the look
        std::uint64_t b_errors;           // b's hardware errors, a running total
        std::uint64_t total;
        Devices devices;
    };
    const Step steps[] = {
        {100, 0, 10, 0, 0, 0, {{"#0 a", 0}, {"#1 b", 0}}},
        {350, 40, 15, 3, 0, 250 + 40 + 5 + 3, {{"#0 a", 3}, {"#1 b", 40}}},
        {350, 40, 15, 3, 2, 0, {{"#0 a", 0}, {"#1 b", 0, 2}}},
        {351, 41, 115, 3, 2, 1 + 1 + 100, {{"#0 a", 0}, {"#1 b", 1, 2}}},
    };
    for (const Step& step : steps) {
        cpu = step.cpu;
        b = step.b;
        a = step.a;
        a_twin = step.a_twin;
        b_errors = step.b_errors;
        const HashDifferences::Interval interval = differences.next();
        EXPECT_EQ(interval.total, step.total) << step.cpu;
        EXPECT_EQ(interval.devices, step.devices) << step.cpu;
    }
}

}  // namespace
}  // namespace zelvo::miner
