// The real zelvo_miner against the real zelvo_testbridge on 127.0.0.1: shares found,
// submitted and accepted, every way a connection can end, and the reconnection
// that follows. Every wait is bounded; both programs are killed on every path.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "miner_against_bridge.hpp"

namespace zelvo::e2e {
namespace {

TEST_F(MinerAgainstBridge, SharesAreFoundSubmittedAndAccepted) {
    const auto port = start_bridge({"--job-interval", "2"});
    ASSERT_NE(port, 0);
    start_miner(port);

    ASSERT_TRUE(miner_->wait_for("launching: 1 cpu miners", 1, kLongWait));
    ASSERT_TRUE(bridge_->wait_for(": accepted", 5, kLongWait)) << "the bridge accepted fewer than 5 shares";
    ASSERT_TRUE(miner_->wait_for("Share accepted", 5, kLongWait));

    // Every share the bridge judged passed its proof-of-work check; a stale one is
    // possible only across a job change, but none may be low, duplicate or out of range.
    for (const auto& line : share_lines()) {
        EXPECT_TRUE(line.ends_with(": accepted") || line.ends_with(": stale")) << line;
    }
    // A thread logs its find after handing the share over, so the answer may be
    // logged first for the one share in flight.
    const std::string miner = miner_output();
    EXPECT_GE(count_of(miner, "Found a share!") + 1, count_of(miner, "Share accepted"));
    EXPECT_EQ(count_of(miner, "Client closed"), 0u) << "the connection must stay up";

    // The bridge ends cleanly on SIGTERM and sums up.
    stop_miner();
    const auto status = bridge_->terminate();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    const auto summary = lines_with(bridge_output(), "summary: ");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].find(" 0 accepted"), std::string::npos) << summary[0];
    EXPECT_NE(summary[0].find(" 0 low difficulty"), std::string::npos) << summary[0];
}

TEST_F(MinerAgainstBridge, ReconnectsWithNewCoordinatorWhenBridgeCloses) {
    const auto port = start_bridge({"--close-after-shares", "2"});
    ASSERT_NE(port, 0);
    start_miner(port);

    const auto closed = time_of(*miner_, "Client closed, reconnecting", 1);
    ASSERT_TRUE(closed);
    const auto reconnecting = time_of(*miner_, "Connecting to 127.0.0.1:" + std::to_string(port), 2);
    ASSERT_TRUE(reconnecting);
    ASSERT_TRUE(miner_->wait_for("launching: 1 cpu miners", 2, kLongWait));

    // About one second between the report and the next attempt.
    EXPECT_GE(*reconnecting - *closed, 700ms);
    EXPECT_LE(*reconnecting - *closed, 4s);

    // The order of one connection's end: the coordinator stops, then the loop reports.
    const std::string out = miner_output();
    const auto closing = position_of(out, "Closing miner");
    const auto error = position_of(out, "Client closed with error \"stratum message payload is empty\"");
    const auto report = position_of(out, "Client closed, reconnecting");
    const auto relaunch = position_of(out, "launching: 1 cpu miners", 2);
    ASSERT_NE(closing, std::string::npos);
    ASSERT_NE(error, std::string::npos) << "the bridge closing must end the session as an empty stream";
    EXPECT_EQ(out.find("if it takes TLS"), std::string::npos) << "the pool had spoken: no hint about TLS";
    EXPECT_LT(closing, error);
    EXPECT_LT(error, report);
    EXPECT_LT(report, relaunch);
    ASSERT_TRUE(bridge_->wait_for("conn 2: authorized", 1, kLongWait));
    EXPECT_TRUE(miner_->running());
    expect_clean_reconnects(bridge_output(), 2);
}

TEST_F(MinerAgainstBridge, RefusedAuthorizationEndsSessionAndMinerRetries) {
    const auto port = start_bridge({"--refuse-authorization"});
    ASSERT_NE(port, 0);
    start_miner(port);

    ASSERT_TRUE(miner_->wait_for("Connecting to", 2, kLongWait));
    const std::string out = miner_output();
    // The refusal comes through the listen loop, after the coordinator exists.
    const auto launched = position_of(out, "launching: 1 cpu miners");
    const auto refused = position_of(out, "Got error code Unauthorized: Unauthorized worker");
    const auto closing = position_of(out, "Closing miner");
    const auto error = position_of(out, "Client closed with error \"Unauthorized worker\"");
    ASSERT_NE(launched, std::string::npos);
    ASSERT_NE(refused, std::string::npos);
    ASSERT_NE(closing, std::string::npos);
    ASSERT_NE(error, std::string::npos);
    EXPECT_LT(launched, refused);
    EXPECT_LT(refused, closing);
    EXPECT_LT(closing, error);
    EXPECT_EQ(count_of(bridge_output(), ": share job "), 0u) << "no job without authorization";
    EXPECT_TRUE(miner_->running());

    // The miner ended its side before the pause, not when the next attempt began;
    // a connection that failed is reset rather than closed in order.
    ASSERT_TRUE(bridge_->wait_for("conn 2: connected", 1, kLongWait));
    expect_clean_reconnects(bridge_output(), 2);
    EXPECT_EQ(connections_of(bridge_output())[0].why, "the miner reset the connection");
}

TEST_F(MinerAgainstBridge, GarbageLineEndsSessionAndMinerRetries) {
    const auto port = start_bridge({"--garbage-after-shares", "1"});
    ASSERT_NE(port, 0);
    start_miner(port);

    ASSERT_TRUE(miner_->wait_for("Client closed with error JsonParseError(", 1, kLongWait));
    ASSERT_TRUE(miner_->wait_for("launching: 1 cpu miners", 2, kLongWait));
    const std::string out = miner_output();
    EXPECT_LT(position_of(out, "Closing miner"), position_of(out, "Client closed with error JsonParseError("));
    EXPECT_NE(out.find("this is not json"), std::string::npos) << "the error shows the offending line";
    ASSERT_TRUE(bridge_->wait_for("conn 2: authorized", 1, kLongWait));
    expect_clean_reconnects(bridge_output(), 2);
    EXPECT_EQ(connections_of(bridge_output())[0].why, "the miner reset the connection");
}

TEST_F(MinerAgainstBridge, ExtranonceChangeMovesLaterSharesToTheNewFixedBits) {
    const auto port = start_bridge(
        {"--extranonce", "1a2b3c4d", "--nonce-size", "4", "--rotate-extranonce-after", "3", "--job-interval", "30"});
    ASSERT_NE(port, 0);
    start_miner(port);

    ASSERT_TRUE(bridge_->wait_until(
        [](const std::string& out) {
            for (const auto& line : lines_with(out, ": share job ")) {
                if (line.find(" nonce 1a2b3c4e") != std::string::npos && line.ends_with(": accepted")) return true;
            }
            return false;
        },
        kLongWait))
        << "no accepted share carries the second extranonce";

    std::size_t first = 0;
    std::size_t second = 0;
    for (const auto& line : share_lines()) {
        // Every share carries the fixed bits of the job it was found for; the bridge
        // calls a share with the wrong ones "outside-range".
        EXPECT_TRUE(line.ends_with(": accepted") || line.ends_with(": stale")) << line;
        if (line.find(" nonce 1a2b3c4d") != std::string::npos) ++first;
        else if (line.find(" nonce 1a2b3c4e") != std::string::npos) ++second;
        else ADD_FAILURE() << "share without either extranonce: " << line;
    }
    EXPECT_GE(first, 3u);
    EXPECT_GE(second, 1u);
    EXPECT_EQ(count_of(miner_output(), "Client closed"), 0u);
}

TEST_F(MinerAgainstBridge, KeepsRetryingEverySecondWhenNoBridgeListens) {
    const auto port = unused_port();
    ASSERT_NE(port, 0);
    start_miner(port);

    const std::string connecting = "Connecting to 127.0.0.1:" + std::to_string(port);
    const auto first = time_of(*miner_, connecting, 1);
    ASSERT_TRUE(first);
    const auto third = time_of(*miner_, connecting, 3);
    ASSERT_TRUE(third);
    // Two pauses of one second each between three attempts, and no growing delay.
    EXPECT_GE(*third - *first, 1700ms);
    EXPECT_LE(*third - *first, 6s);

    ASSERT_TRUE(miner_->wait_for("Client closed, reconnecting", 2, kLongWait));
    const std::string out = miner_output();
    EXPECT_GE(count_of(out, "Client closed with error "), 2u);
    EXPECT_EQ(count_of(out, "launching:"), 0u) << "no coordinator without a connection";
    EXPECT_TRUE(miner_->running());
}

TEST_F(MinerAgainstBridge, ReportsHashrateAfterTenSeconds) {
    const auto port = start_bridge();
    ASSERT_NE(port, 0);
    start_miner(port);

    ASSERT_TRUE(miner_->wait_for("Current hashrate is", 1, kLongWait));
    const auto lines = lines_with(miner_output(), "Current hashrate is");
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_search(lines[0], std::regex(R"(Current hashrate is \d+\.\d\d (hash|Khash|Mhash)/s$)")))
        << lines[0];
}

TEST(TestBridge, EndsByItselfAfterItsTime) {
    ChildProcess bridge({kBinDir + "/zelvo_testbridge", "--port", "0", "--seconds", "1"});
    // It ends by itself: a signal sent after its summary could race its exit.
    const auto status = bridge.wait_exit(10s);
    ASSERT_TRUE(status) << bridge.output();
    EXPECT_TRUE(bridge.wait_for("summary: 0 connections", 1, 5s)) << bridge.output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST(TestBridge, RejectsADifficultyWithoutTarget) {
    ChildProcess bridge({kBinDir + "/zelvo_testbridge", "--port", "0", "--difficulty", "0"});
    const auto status = bridge.wait_exit(10s);
    ASSERT_TRUE(status) << bridge.output();
    EXPECT_TRUE(bridge.wait_for("Target is too big", 1, 5s)) << bridge.output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
}

}  // namespace
}  // namespace zelvo::e2e
