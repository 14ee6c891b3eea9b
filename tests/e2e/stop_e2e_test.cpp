// The miner stopped from outside, against the real bridge: SIGINT and SIGTERM end
// mining, the pool's answers to the shares already sent are waited for (up to
// --shutdown-timeout), the connection closes as a normal end, the last summary is
// logged, and the status is 0; a second signal ends the process at once. Likewise
// during the pause between connections and on a backup pool; --bench stops
// between its workers.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "miner_against_bridge.hpp"

namespace zelvo::e2e {
namespace {

// The number after `label` in the summary's share line ("accepted 3").
long summary_count(const std::string& output, const std::string& label) {
    const std::regex pattern("Shares: found .*\\b" + label + " (\\d+)");
    std::smatch m;
    if (!std::regex_search(output, m, pattern)) return -1;
    return std::stol(m[1]);
}

class StopTest : public MinerAgainstBridge {
protected:
    // Signals the miner once it has handed a share to a pool that answers late or
    // never, and returns when the miner has ended (its wait status).
    std::optional<int> stop_with_a_share_in_flight(int signal, std::chrono::milliseconds within) {
        if (!bridge_->wait_for(": share job ", 1, kLongWait)) return std::nullopt;
        sent_ = Clock::now();
        miner_->send_signal(signal);
        auto status = miner_->wait_exit(within);
        ended_ = Clock::now();
        return status;
    }
    Clock::time_point sent_, ended_;
};

TEST_F(StopTest, InterruptWaitsForTheAnswersToSharesInFlight) {
    // Every answer comes two seconds late: at the stop some are on their way.
    const auto port = start_bridge({"--answer-delay", "2"});
    ASSERT_NE(port, 0);
    start_miner(port);

    const auto status = stop_with_a_share_in_flight(SIGINT, 15s);
    ASSERT_EQ(exit_status(status), 0) << "a clean stop ends with 0";
    EXPECT_GE(ended_ - sent_, 1s) << "the miner waited for the late answers";
    EXPECT_LT(ended_ - sent_, 6s) << "and not for its time limit";

    const std::string out = miner_output();
    const auto stopping = position_of(out, "Stopping (SIGINT)");
    ASSERT_NE(stopping, std::string::npos);
    EXPECT_NE(out.find("Share accepted", stopping), std::string::npos) << "an answer came after the stop";
    EXPECT_NE(out.find("Ran for ", stopping), std::string::npos);
    EXPECT_GE(summary_count(out, "accepted"), 1);
    EXPECT_EQ(summary_count(out, "lost"), 0) << "no share left unanswered";
    EXPECT_EQ(out.find("Client closed"), std::string::npos) << "a stop is no lost connection";
    // The bridge saw the end of the stream (after close_notify, for TLS), not a reset.
    const auto connections = connections_of(bridge_output());
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].why, "the miner closed the connection");
}

TEST_F(StopTest, TerminateGivesUpOnAPoolThatNeverAnswers) {
    const auto port = start_bridge({"--ignore-submits"});
    ASSERT_NE(port, 0);
    start_miner(port, 1, {"--shutdown-timeout", "1"});

    const auto status = stop_with_a_share_in_flight(SIGTERM, 15s);
    ASSERT_EQ(exit_status(status), 0);
    EXPECT_GE(ended_ - sent_, 900ms) << "the miner waited its time limit";

    const std::string out = miner_output();
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(No answer from the pool to \d+ shares? within 1 s)"))) << out;
    EXPECT_GE(summary_count(out, "lost"), 1) << "the unanswered shares count as lost";
    EXPECT_EQ(summary_count(out, "accepted"), 0);
}

TEST_F(StopTest, SecondSignalEndsAtOnce) {
    const auto port = start_bridge({"--ignore-submits"});
    ASSERT_NE(port, 0);
    start_miner(port, 1, {"--shutdown-timeout", "60"});
    ASSERT_TRUE(bridge_->wait_for(": share job ", 1, kLongWait));
    miner_->send_signal(SIGTERM);
    ASSERT_TRUE(miner_->wait_for("Stopping (SIGTERM)", 1, kLongWait));
    miner_->send_signal(SIGINT);
    EXPECT_EQ(exit_status(miner_->wait_exit(5s)), 130) << "the second signal's status, without waiting for the pool";
}

TEST_F(StopTest, TerminateDuringTheReconnectPause) {
    // Nobody listens there: every attempt fails and the miner pauses a second.
    start_miner(unused_port(), 1);
    ASSERT_TRUE(miner_->wait_for("Client closed, reconnecting", 1, kLongWait));
    const auto sent = Clock::now();
    miner_->send_signal(SIGTERM);
    ASSERT_EQ(exit_status(miner_->wait_exit(5s)), 0);
    EXPECT_LT(Clock::now() - sent, 900ms) << "the pause is cut short";
    const std::string out = miner_output();
    EXPECT_NE(out.find("Shares: found 0, accepted 0"), std::string::npos) << out;
}

TEST_F(StopTest, InterruptOnABackupPoolEndsItInOrder) {
    const auto primary = unused_port();  // nobody there
    ASSERT_NE(primary, 0);
    const auto backup = start_bridge();
    ASSERT_NE(backup, 0);
    start_miner_with({"-s", "127.0.0.1:" + std::to_string(primary) + ",127.0.0.1:" + std::to_string(backup), "-t", "1",
                      "--pool-retries", "1", "--pool-primary-retry", "1"});
    ASSERT_TRUE(miner_->wait_for("Switching to pool 2 of 2", 1, kLongWait));
    ASSERT_TRUE(miner_->wait_for("Share accepted", 1, kLongWait));
    miner_->send_signal(SIGINT);
    ASSERT_EQ(exit_status(miner_->wait_exit(15s)), 0);
    EXPECT_NE(miner_output().find("Ran for "), std::string::npos);
    const auto connections = connections_of(bridge_output());
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].why, "the miner closed the connection") << "the backup's connection ended in order";
}

TEST_F(StopTest, BenchmarkStopsAfterTheWorkerThatRuns) {
    // One worker, then the reference, which the stop leaves out. The signal goes as
    // the worker begins: its nonces take about a second on one thread.
    start_miner_with({"--bench", "20M", "--threads", "1"}, {"ZELVO_PLUGINS=off"});
    ASSERT_TRUE(miner_->wait_for("cpu: hashing", 1, kLongWait));
    miner_->send_signal(SIGINT);
    ASSERT_EQ(exit_status(miner_->wait_exit(kLongWait)), 0) << "a stopped benchmark is no faulty one";
    const std::string out = miner_output();
    EXPECT_NE(out.find("Benchmark stopped (SIGINT)"), std::string::npos) << out;
    EXPECT_NE(out.find("Stopped after 1 of 1 workers, before the reference"), std::string::npos) << out;
    EXPECT_EQ(out.find("reference: portable path"), std::string::npos) << "the reference did not run";
}

}  // namespace
}  // namespace zelvo::e2e
