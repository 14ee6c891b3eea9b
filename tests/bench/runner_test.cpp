// The whole benchmark in this process with checking test devices: the verdicts
// and the exit status, the table, the JSON document, the progress lines, and a
// results file that cannot be written.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "bench/progress.hpp"
#include "bench/report.hpp"
#include "bench/runner.hpp"
#include "logging/log.hpp"
#include "test_support.hpp"

namespace zelvo::bench {
namespace {

namespace fs = std::filesystem;
using test::CheckingFactory;
using test::DeviceScript;

// Rewinds first, because the benchmark leaves the position at the end of what it wrote. C also
// asks for a flush or a positioning call before a stream opened with "w+b" turns from writing to
// reading.
std::string read_all(std::FILE* file) {
    std::rewind(file);
    std::string out;
    char buffer[4096];
    // fread gives 0 at the end of the file as well as on an error, and a last block shorter than
    // the buffer is appended with its own length.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) out.append(buffer, n);
    return out;
}

// The line of the table that starts with `label`.
std::string row(const std::string& table, const std::string& label) {
    // The two blanks after the label tell a table row from other lines that begin with the same
    // word, such as the "reference: portable path" line.
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(label + "  ")) return line;
    // A missing row gives an empty string, so the ends_with checks of the tests fail and print the
    // table.
    return {};
}

// Fixture that catches both outputs of a run: log lines go to log_, the table to a real file,
// since BenchStreams takes FILE pointers. The scripts stay shared with the test after the
// factories are handed over, so a test can look at their calls once run() has returned.
class BenchmarkRun : public ::testing::Test {
protected:
    void SetUp() override {
        log::set_output_for_testing(&log_);
        std::random_device seed;
        // The random number and the test's name keep test processes that run at the same time out
        // of each other's directories.
        dir_ = fs::temp_directory_path() / ("zelvo-bench-test-" + std::to_string(seed()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        // A file of the test's own rather than tmpfile(), which Windows puts in the
        // drive's root.
        table_ = std::fopen((dir_ / "table.txt").string().c_str(), "w+b");
        // A fatal failure here skips the test body but not TearDown, which is why TearDown looks
        // at table_ before closing it.
        ASSERT_NE(table_, nullptr);
    }
    void TearDown() override {
        // The logger holds a plain pointer to log_, so it must let go before the fixture and its
        // stream are destroyed.
        log::set_output_for_testing(nullptr);
        // Closed before the directory is removed, because Windows does not delete a file that is
        // still open.
        if (table_) std::fclose(table_);
        // With an error code, remove_all reports a file system error there instead of throwing, so
        // a directory left behind does not fail the test.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // One device per script, labelled "#i Checking Device".
    Result<int> run(const BenchSettings& settings, const std::vector<std::shared_ptr<DeviceScript>>& scripts,
                    const std::function<bool()>& stop_requested = {}) {
        std::vector<std::unique_ptr<plugin::WorkerFactory>> devices;
        for (std::size_t i = 0; i < scripts.size(); ++i) {
            // Appended rather than "#" + ...: MinGW's g++ 12 warns (-Wrestrict) on
            // that prepend, falsely.
            std::string label = "#";
            label += std::to_string(i);
            label += " Checking Device";
            devices.push_back(std::make_unique<CheckingFactory>(label, scripts[i]));
        }
        // Both streams are the same file, so read_all sees what is written to either of them.
        return run_benchmark(settings, std::move(devices), BenchStreams{table_, table_, false}, stop_requested);
    }

    std::FILE* table_ = nullptr;
    std::ostringstream log_;
    fs::path dir_;
};

TEST_F(BenchmarkRun, AWorkerWithAWrongCheckValueIsFaultyAndTheStatusIsOne) {
    auto good = std::make_shared<DeviceScript>();
    auto wrong = std::make_shared<DeviceScript>();
    // CheckingWorker flips one bit in the value of the call that covers nonce 5. The range 0 to
    // 4999 holds that nonce, and XOR carries a single flipped bit into the total.
    wrong->wrong = true;
    auto unsupported = std::make_shared<DeviceScript>();
    unsupported->has_check = false;
    const std::string json_path = (dir_ / "results.json").string();

    const auto status = run({5000, 2, 2, json_path}, {good, wrong, unsupported});
    ASSERT_TRUE(status.ok()) << status.error().display();
    EXPECT_EQ(status.value(), 1);

    const std::string table = read_all(table_);
    // Computed here nonce by nonce, independently of the reference run whose result the table and
    // the JSON document show.
    const std::string expected = test::reference_check(test::benchmark_block(), 0, 5000).to_hex();
    EXPECT_TRUE(row(table, "cpu").ends_with(expected + "  ok")) << table;
    EXPECT_TRUE(row(table, "#0 Checking Device").ends_with(expected + "  ok")) << table;
    EXPECT_TRUE(row(table, "#1 Checking Device").ends_with("  FAULTY")) << table;
    EXPECT_TRUE(row(table, "#2 Checking Device").ends_with("  failed: no benchmark support")) << table;
    EXPECT_NE(table.find("reference: portable path, 2 threads, "), std::string::npos) << table;
    // The processor counts as a worker beside the three devices, hence 4. The two bad ones are #1
    // with the wrong value and #2 without a check.
    EXPECT_NE(table.find(expected + "\n2 of 4 workers faulty or failed.\n"), std::string::npos) << table;
    EXPECT_NE(log_.str().find("ERROR zelvo_miner::bench] #1 Checking Device: check value "), std::string::npos)
        << log_.str();

    std::ifstream in(json_path);
    const auto doc = nlohmann::json::parse(in);
    EXPECT_EQ(doc.at("count"), 5000);
    EXPECT_EQ(doc.at("reference").at("check"), expected);
    EXPECT_EQ(doc.at("reference").at("variant"), "portable");
    const auto& workers = doc.at("workers");
    ASSERT_EQ(workers.size(), 4u);
    EXPECT_EQ(workers[0].at("label"), "cpu");
    EXPECT_EQ(workers[0].at("threads"), 2);
    EXPECT_EQ(workers[1].at("label"), "#0 Checking Device");
    EXPECT_EQ(workers[1].at("variant"), "Checking Device");
    EXPECT_FALSE(workers[1].contains("threads"));
    for (int i : {0, 1}) {
        EXPECT_EQ(workers[i].at("hashes"), 5000);
        EXPECT_EQ(workers[i].at("check"), expected);
        EXPECT_EQ(workers[i].at("ok"), true);
        const double seconds = workers[i].at("seconds");
        // The two numbers are written separately, so they are compared within a millionth of the
        // rate: for 2 seconds that is 2500 hashes per second, give or take 0.0025.
        EXPECT_NEAR(workers[i].at("hashes_per_second").get<double>(), 5000 / seconds, 1e-6 * 5000 / seconds);
        EXPECT_FALSE(workers[i].contains("error"));
    }
    EXPECT_EQ(workers[2].at("ok"), false);
    // A faulty worker still reports the value it found, 256 bits as 64 hex digits, while a worker
    // that could not run the check has null and an error text.
    EXPECT_NE(workers[2].at("check"), expected);
    EXPECT_EQ(workers[2].at("check").get<std::string>().size(), 64u);
    EXPECT_TRUE(workers[3].at("check").is_null());
    EXPECT_EQ(workers[3].at("ok"), false);
    EXPECT_EQ(workers[3].at("error"), "no benchmark support");
}

TEST_F(BenchmarkRun, AllAgreeingGivesStatusZeroAndProgressLinesOffATerminal) {
    const auto status = run({3000, 1, 2, std::nullopt}, {std::make_shared<DeviceScript>()});
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status.value(), 0);
    EXPECT_NE(read_all(table_).find("All 2 workers agree with the portable path.\n"), std::string::npos);
    const std::string log = log_.str();
    // The percentage lines are matched only up to "nonces, " because what follows depends on the
    // speed of the machine.
    for (const char* line : {"INFO  zelvo_miner::bench] cpu: hashing 3000 nonces\n",
                             "INFO  zelvo_miner::bench] cpu: 100% (3000 of 3000 nonces, ",
                             "INFO  zelvo_miner::bench] #0 Checking Device: 100% (3000 of 3000 nonces, ",
                             "INFO  zelvo_miner::bench] reference: 100% (3000 of 3000 nonces, "})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST_F(BenchmarkRun, AStopBetweenWorkersShowsWhatRanUnchecked) {
    auto first = std::make_shared<DeviceScript>();
    auto second = std::make_shared<DeviceScript>();
    // Asked for while the first worker (the processor) runs: seen before the next.
    int looks = 0;
    const std::string json_path = (dir_ / "stopped.json").string();
    // The first look makes the counter 1 and answers no, the second makes it 2 and answers yes.
    // One worker therefore runs and the stop is seen before the first device.
    const auto status = run({3000, 1, 1, json_path}, {first, second}, [&looks] { return ++looks > 1; });
    ASSERT_TRUE(status.ok()) << status.error().display();
    EXPECT_EQ(status.value(), 0) << "a stop is no fault";
    EXPECT_TRUE(first->calls.empty()) << "no device ran after the stop";

    const std::string table = read_all(table_);
    // The reference comes after the workers, so a run stopped before it has nothing to compare the
    // processor's value with.
    EXPECT_TRUE(row(table, "cpu").ends_with("  not checked")) << table;
    EXPECT_EQ(table.find("Checking Device"), std::string::npos) << table;
    EXPECT_NE(table.find("Stopped after 1 of 3 workers, before the reference: nothing was checked.\n"),
              std::string::npos)
        << table;
    std::ifstream in(json_path);
    const auto doc = nlohmann::json::parse(in);
    EXPECT_EQ(doc.at("stopped"), true);
    EXPECT_TRUE(doc.at("reference").is_null());
    ASSERT_EQ(doc.at("workers").size(), 1u);
}

TEST_F(BenchmarkRun, AnUnwritableResultsFileStopsItBeforeAnyHashing) {
    auto script = std::make_shared<DeviceScript>();
    // The directory "missing" is not created, so opening the file fails whatever rights the user
    // has.
    const std::string path = (dir_ / "missing" / "results.json").string();
    const auto status = run({3000, 1, 1, path}, {script});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().display(),
              "cannot write the benchmark results to " + path + ": No such file or directory");
    // No device call and an empty table together show that the file is tried before any work
    // starts.
    EXPECT_TRUE(script->calls.empty());
    EXPECT_EQ(read_all(table_), "");
}

TEST(ProgressBar, ShowsTheShareDoneAndTheRate) {
    // The bar has 30 cells, so 5 of 10 fills 15. Short labels are padded to line the bars up, and
    // a longer one, as in the last case, is kept whole.
    EXPECT_EQ(progress_bar("cpu", 5, 10, 1234567.0),
              "cpu              [###############---------------]  50%  5/10  1.23 Mhash/s");
    EXPECT_EQ(progress_bar("reference", 0, 3, 0.0),
              "reference        [------------------------------]   0%  0/3  0.00 hash/s");
    // Both counts are the largest 64-bit number. A percentage taken as done * 100 / total in 64
    // bits would wrap to 2^64 - 100 and show 0% instead of 100%.
    EXPECT_EQ(progress_bar("#0 a long device label", ~0ull, ~0ull, 5e9),
              "#0 a long device label [##############################] 100%  18446744073709551615/18446744073709551615  "
              "5.00 Ghash/s");
}

}  // namespace
}  // namespace zelvo::bench
