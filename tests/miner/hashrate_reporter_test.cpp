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

using namespace test_support;

struct RateCase {
    double rate;
    const char* shown;
};

class RateTextTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateTextTest, ValueAndUnit) { EXPECT_EQ(format_rate(GetParam().rate), GetParam().shown); }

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
    std::vector<std::pair<std::string, std::uint64_t>> devices;
    std::vector<ReportLine> lines;
};

class ReportLinesTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportLinesTest, Lines) {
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
    ::testing::Values(
        ReportCase{"total", 12345, {}, {{spdlog::level::info, "Current hashrate is 1.23 Khash/s"}}},
        ReportCase{"nothing", 0, {}, {{spdlog::level::warn, kStalled}}},
        ReportCase{"devices",
                   20000,
                   {{"#0 busy", 15000}, {"#1 idle", 0}},
                   {{spdlog::level::info, "Current hashrate is 2.00 Khash/s"},
                    {spdlog::level::info, "Device #0 busy: 1.50 Khash/s"},
                    {spdlog::level::warn, "Device #1 idle:0 hash/s"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ElapsedSeconds, ZeroUnlessLater) {
    const auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(elapsed_seconds(t, t), 0.0);
    EXPECT_EQ(elapsed_seconds(t, t - 1s), 0.0);
    EXPECT_DOUBLE_EQ(elapsed_seconds(t, t + 2500ms), 2.5);
}

// The task on a short period: counts made before the first tick show in the
// first report (the first tick only records its time), the counters are drained,
// an idle interval warns, and abort ends the task.
TEST(HashrateReporterTask, ReportsDrainsAndStopsOnAbort) {
    LogCapture logs;
    asio::io_context io;
    HashCounter hashes = make_hash_counter();
    auto devices = std::make_shared<DeviceCounters>();
    HashCounter device = make_hash_counter();
    devices->counters.emplace("#0 gpu", device);
    hashes->store(12345);
    device->store(500);

    auto reporter = HashrateReporter::start(io.get_executor(), hashes, devices, 100ms);
    auto ran = std::async(std::launch::async, [&io] { io.run_for(30s); });

    ASSERT_TRUE(logs.wait_for("WARN", "zelvo_miner::miner", kStalled));
    reporter->abort();
    ASSERT_EQ(ran.wait_for(10s), std::future_status::ready) << "abort did not end the task";

    EXPECT_EQ(hashes->load(), 0u);
    EXPECT_EQ(device->load(), 0u);
    const std::string text = logs.text();
    std::size_t reports = 0;
    for (auto at = text.find("] Current hashrate is "); at != std::string::npos;
         at = text.find("] Current hashrate is ", at + 1))
        ++reports;
    EXPECT_EQ(reports, 1u) << text;
    EXPECT_EQ(text.find("inf"), std::string::npos) << "the first tick reported over no time";
    EXPECT_NE(text.find("] Device #0 gpu: "), std::string::npos);
    EXPECT_NE(text.find("WARN  zelvo_miner::miner] Device #0 gpu:0 hash/s"), std::string::npos);
}

}  // namespace
}  // namespace zelvo::miner
