// The real zelvo_miner against the real zelvo_testbridge on 127.0.0.1, when the
// pool misbehaves the way pools on real networks do: falls silent without closing,
// stops reading, leaves shares unanswered, is not there at all (with a backup pool
// to move to), and comes back. Times are measured on the bridge's side. Every wait
// is bounded; every program is killed on every path.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <string>
#include <vector>

#include "miner_against_bridge.hpp"
#include "support/http_client.hpp"

namespace zelvo::e2e {
namespace {

TEST_F(MinerAgainstBridge, ASilentPoolIsLeftAfterThePoolTimeout) {
    const auto port = start_bridge({"--mute-after-first-job"});
    ASSERT_NE(port, 0);
    start_miner_with({"-s", "127.0.0.1:" + std::to_string(port), "-t", "1", "--pool-timeout", "2"});

    ASSERT_TRUE(miner_->wait_for("Client closed with error \"No message from the pool for 2 s\"", 1, kLongWait));
    ASSERT_TRUE(bridge_->wait_for("conn 2: connected", 1, kLongWait));
    const auto connections = connections_of(bridge_output());
    ASSERT_TRUE(connections[0].closed);
    EXPECT_EQ(connections[0].why, "the miner reset the connection");
    // The job came right after the connection opened; two silent seconds later it ended.
    EXPECT_GE(*connections[0].closed - connections[0].opened, 1.9);
    EXPECT_LE(*connections[0].closed - connections[0].opened, 5.0);
    expect_clean_reconnects(bridge_output(), 2);
}

// A pool that stops reading while shares come fast: the submissions pile up in the
// system's buffers, and the mining threads wait on them. When the miner gives up on
// the pool, the old connection is reset at once rather than left to send what is
// queued (with its FIN behind it) for as long as the system keeps trying, the
// threads are not left behind, and every share the pool never answered counts as
// lost.
TEST_F(MinerAgainstBridge, APoolThatStopsReadingIsResetWithinASecondOfTheDecision) {
    // About one hash in forty is a share.
    const auto port = start_bridge({"--blackhole-after-first-job", "--difficulty", "0.0000001"});
    ASSERT_NE(port, 0);
    start_miner_with({"-s", "127.0.0.1:" + std::to_string(port), "-t", "2", "--pool-timeout", "2", "--api-bind",
                      "127.0.0.1:0"});
    const std::uint16_t api = api_port(*miner_);
    ASSERT_NE(api, 0);

    // The coordinator's shutdown begins as listen() returns: the decision.
    const auto decided = time_of(*miner_, "Closing miner", 1);
    ASSERT_TRUE(decided);
    const auto reset = time_of(*bridge_, "conn 1: closed (the miner reset the connection)", 1);
    ASSERT_TRUE(reset) << "the old connection is still open";
    EXPECT_LT(*reset - *decided, 1s);
    ASSERT_TRUE(miner_->wait_for("Client closed with error \"No message from the pool for 2 s\"", 1, kLongWait));
    EXPECT_EQ(count_of(miner_output(), "left behind"), 0u) << "threads waited on the dead connection";

    // Nothing was answered: once the connection's shares are settled, all are lost.
    nlohmann::json shares;
    EXPECT_TRUE(eventually([&] {
        test::HttpConnection client(api);
        if (!client.send(test::http_request("GET", "/api/v1/summary"))) return false;
        auto answer = client.read_answer();
        if (!answer || answer->status != 200) return false;
        shares = nlohmann::json::parse(answer->body)["shares"];
        return shares["lost"].get<std::uint64_t>() > 0 && shares["lost"] == shares["found"];
    })) << shares.dump();
    EXPECT_EQ(shares["accepted"], 0);
}

TEST_F(MinerAgainstBridge, AShareLeftWithoutAnswerEndsTheSessionNamingItsRequest) {
    // Jobs keep coming, so the pool is never silent; the shares get no answer.
    const auto port = start_bridge({"--ignore-submits", "--job-interval", "0.5"});
    ASSERT_NE(port, 0);
    start_miner_with({"-s", "127.0.0.1:" + std::to_string(port), "-t", "1", "--pool-timeout", "2"});

    ASSERT_TRUE(miner_->wait_for("Client closed, reconnecting", 1, kLongWait));
    const std::string out = miner_output();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        out, m, std::regex(R"(Client closed with error "No answer from the pool to mining\.submit with id (\d+) for 2 s")")))
        << "the session must end naming the share's request";
    // The oldest share left unanswered is the one named.
    const auto withheld = lines_with(bridge_output(), ": leaving the answer to request ");
    ASSERT_FALSE(withheld.empty());
    EXPECT_NE(withheld[0].find("request " + m[1].str() + " out"), std::string::npos) << withheld[0];
    EXPECT_EQ(count_of(out, "No message from the pool"), 0u);
    ASSERT_TRUE(bridge_->wait_for("conn 2: connected", 1, kLongWait));
    expect_clean_reconnects(bridge_output(), 2);
}

TEST_F(MinerAgainstBridge, FailsOverToTheBackupAndReturnsToThePrimaryWhenItAnswers) {
    const auto primary_port = unused_port();
    ASSERT_NE(primary_port, 0);
    std::uint16_t backup_port = 0;
    ChildProcess& backup = start_another_bridge({}, backup_port);
    ASSERT_NE(backup_port, 0);
    const std::string primary = "127.0.0.1:" + std::to_string(primary_port);
    const std::string backup_address = "127.0.0.1:" + std::to_string(backup_port);
    start_miner_with({"-s", primary + "," + backup_address, "-t", "1", "--pool-retries", "2",
                      "--pool-primary-retry", "2"});

    // Two refused attempts on the primary, then the backup.
    ASSERT_TRUE(miner_->wait_for("Switching to pool 2 of 2: " + backup_address + " (2 failed attempts on " + primary + ")",
                                 1, kLongWait));
    ASSERT_TRUE(backup.wait_for("conn 1: authorized", 1, kLongWait));
    EXPECT_EQ(count_of(miner_output(), "Connecting to " + primary), 2u);

    // The primary comes back on its port; the next probe finds it.
    ASSERT_EQ(start_bridge({"--port", std::to_string(primary_port)}), primary_port);
    ASSERT_TRUE(miner_->wait_for("Switching to pool 1 of 2: " + primary + " (the primary pool answers again)", 1,
                                 kLongWait));
    ASSERT_TRUE(bridge_->wait_for(": accepted", 1, kLongWait)) << "mining goes on at the primary";
    ASSERT_TRUE(backup.wait_for("conn 1: closed (the miner closed the connection)", 1, kLongWait));

    // The probe's connection is the one mined on: the primary saw one connection.
    const auto on_primary = connections_of(bridge_output());
    ASSERT_EQ(on_primary.size(), 1u);
    EXPECT_FALSE(on_primary[0].closed);
    const std::string out = miner_output();
    EXPECT_EQ(count_of(out, "Client closed with error"), 2u) << "the planned move is no error";
    EXPECT_EQ(count_of(out, "launching: 1 cpu miners"), 2u);
}

}  // namespace
}  // namespace zelvo::e2e
