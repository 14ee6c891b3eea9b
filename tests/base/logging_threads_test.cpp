// Many threads log while the configuration changes: every line arrives whole.
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logging/log.hpp"

namespace zelvo::log {
namespace {

TEST(LogThreads, LinesStayWholeWhileLevelsChange) {
    std::ostringstream out;
    set_output_for_testing(&out);
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Each thread has its own target, created concurrently with the others.
            auto& logger = get("zelvo_miner::threads::t" + std::to_string(t));
            for (int i = 0; i < kLines; ++i) logger.warn("thread {} line {}\nsecond part", t, i);
        });
    }
    for (int round = 0; round < 20; ++round) {
        init(Settings{std::string(round % 2 ? "debug" : "warn,zelvo_miner::threads=trace"), std::nullopt, false});
    }
    for (auto& t : threads) t.join();
    init(Settings{});
    set_output_for_testing(nullptr);

    const std::regex first(R"(\[[0-9T:Z-]{20} WARN  zelvo_miner::threads::t\d\] thread \d line \d+)");
    std::istringstream lines(out.str());
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_TRUE(std::regex_match(line, first)) << line;
        ASSERT_TRUE(std::getline(lines, line));
        ASSERT_EQ(line, "    second part");
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);  // warn passes every configuration used above
}

}  // namespace
}  // namespace zelvo::log
