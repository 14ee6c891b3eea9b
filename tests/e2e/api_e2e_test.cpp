// The local HTTP API of a real zelvo_miner mining on the real zelvo_testbridge,
// both on 127.0.0.1: access with a token, methods and paths, the summary's share
// totals against the bridge's own, the metrics through Prometheus' checker, and
// the health probe before and after the pool goes away or goes silent, and while
// the miner reconnects to a silent pool.
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "miner_against_bridge.hpp"
#include "support/http_client.hpp"

namespace zelvo::e2e {
namespace {

using json = nlohmann::json;

const std::string kToken = "e2e-Tok3n_not-in-any-log";
const std::vector<std::string> kNoFields;

// One request on a connection of its own; `fields` as test::http_request takes them.
std::optional<test::HttpAnswer> request(std::uint16_t port, std::string_view method, std::string_view path,
                                        std::optional<std::string_view> token,
                                        const std::vector<std::string>& fields = kNoFields) {
    test::HttpConnection client(port);
    if (!client.send(test::http_request(method, path, token, fields))) return std::nullopt;
    return client.read_answer(method == "HEAD");
}
std::optional<test::HttpAnswer> get(std::uint16_t port, std::string_view path,
                                    std::optional<std::string_view> token = kToken) {
    return request(port, "GET", path, token);
}

// The bridge's count of accepted shares, from its share lines.
std::size_t bridge_accepted(const std::string& bridge_output) {
    std::size_t accepted = 0;
    for (const auto& line : lines_with(bridge_output, ": share job ")) accepted += line.ends_with(": accepted");
    return accepted;
}

// The exit status of `promtool check metrics` on `text`, and what it said.
std::pair<int, std::string> promtool_check(const std::string& text) {
    const std::string path = ::testing::TempDir() + "zelvo_api_metrics.txt";
    std::ofstream(path, std::ios::binary) << text;
    const std::string command = std::string(ZELVO_PROMTOOL) + " check metrics < " + path + " 2>&1";
    std::string said;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, "cannot run " + command};
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) said += buffer;
    const int status = ::pclose(pipe);
    std::remove(path.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
}

using MinerApi = MinerAgainstBridge;

// One run: the bridge answers four shares and then nothing (its connection stays
// open), so the share totals stand still while they are compared; then it ends,
// and the probe reports the lost connection.
TEST_F(MinerApi, ServesTheMinersStateToThoseWithTheToken) {
    const auto port = start_bridge({"--mute-after-shares", "4", "--job-interval", "1"});
    ASSERT_NE(port, 0);
    start_miner(port, 1, {"--api-bind", "127.0.0.1:0", "--api-token", kToken});
    const std::uint16_t api = api_port(*miner_);
    ASSERT_NE(api, 0);

    // Access before anything else, on every path.
    struct AccessCase {
        const char* name;
        std::vector<std::string> fields;
        int status;
    };
    const AccessCase access[] = {
        {"no header", {}, 401},
        {"not a bearer", {"Authorization: Basic " + kToken}, 401},
        {"wrong token", {"Authorization: Bearer " + kToken + "x"}, 403},
        {"right token", {"Authorization: Bearer " + kToken}, 200},
    };
    for (const auto& c : access) {
        for (const char* path : {"/api/v1/summary", "/metrics"}) {
            auto answer = request(api, "GET", path, std::nullopt, c.fields);
            ASSERT_TRUE(answer) << c.name << " " << path;
            EXPECT_EQ(answer->status, c.status) << c.name << " " << path;
            if (c.status == 401) {
                EXPECT_EQ(answer->header("WWW-Authenticate"), "Bearer realm=\"zelvo_miner\"");
            }
        }
    }
    auto unknown = get(api, "/api/v1/nothing");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    auto deleted = request(api, "DELETE", "/api/v1/summary", kToken);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->status, 405);
    EXPECT_EQ(deleted->header("Allow"), "GET, HEAD");

    // Healthy once connected with a job and a worker that hashes.
    int health_status = 0;
    EXPECT_TRUE(eventually([&] {
        auto health = get(api, "/api/v1/health");
        health_status = health ? health->status : 0;
        return health_status == 200;
    })) << "last status "
        << health_status;

    // The quiet moment: the bridge has answered its last share.
    ASSERT_TRUE(bridge_->wait_for("going mute after 4 shares", 1, kLongWait));
    const std::size_t accepted = bridge_accepted(bridge_output());
    ASSERT_GE(accepted, 1u);
    json summary;
    EXPECT_TRUE(eventually([&] {
        auto answer = get(api, "/api/v1/summary");
        if (!answer || answer->status != 200) return false;
        summary = json::parse(answer->body);
        const json& shares = summary["shares"];
        const bool answered = shares["accepted"].get<std::size_t>() + shares["stale"].get<std::size_t>() +
                                  shares["low_difficulty"].get<std::size_t>() >=
                              4;
        // A rate needs two samples of the hash count, a second apart.
        return answered && summary["hashrate"]["total_10s"].get<double>() > 0;
    })) << summary.dump();
    EXPECT_EQ(summary["shares"]["accepted"], accepted) << summary.dump();
    EXPECT_EQ(summary["pool"]["address"], "127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(summary["pool"]["connected"], true);
    EXPECT_TRUE(summary["pool"]["job_id"].is_string());
    EXPECT_TRUE(std::regex_match(summary["pool"]["connected_since"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    ASSERT_EQ(summary["workers"].size(), 1u);
    EXPECT_EQ(summary["workers"][0]["label"], "cpu");
    EXPECT_EQ(summary["workers"][0]["hashrate_10s"], summary["hashrate"]["total_10s"]);
    EXPECT_GT(summary["latency_ms"]["average"].get<double>(), 0.0);

    // The same figures for Prometheus, in a form its own checker accepts.
    auto metrics = get(api, "/metrics");
    ASSERT_TRUE(metrics);
    ASSERT_EQ(metrics->status, 200);
    const auto [status, said] = promtool_check(metrics->body);
    EXPECT_EQ(status, 0) << said << "\n" << metrics->body;
    EXPECT_NE(metrics->body.find("zelvo_shares_total{outcome=\"accepted\"} " + std::to_string(accepted) + "\n"),
              std::string::npos)
        << metrics->body;

    // The pool goes away: unhealthy, and what was found but never answered is lost.
    bridge_->terminate();
    json health;
    EXPECT_TRUE(eventually([&] {
        auto answer = get(api, "/api/v1/health");
        if (!answer || answer->status != 503) return false;
        health = json::parse(answer->body);
        return true;
    }));
    EXPECT_EQ(health, json::parse(R"({"status":"unavailable","reason":"not connected to the pool"})"));
    EXPECT_TRUE(eventually([&] {
        auto answer = get(api, "/api/v1/summary");
        if (!answer || answer->status != 200) return false;
        summary = json::parse(answer->body);
        const json& s = summary["shares"];
        std::uint64_t settled = 0;
        for (const char* fate : {"accepted", "stale", "duplicate", "low_difficulty", "rejected", "lost"}) {
            settled += s[fate].get<std::uint64_t>();
        }
        return settled == s["found"].get<std::uint64_t>();
    })) << "every share found has its fate: "
        << summary.dump();
    EXPECT_EQ(summary["pool"]["connected"], false);
    EXPECT_EQ(summary["shares"]["accepted"], accepted) << "a reconnection resets no total";

    EXPECT_EQ(miner_output().find(kToken), std::string::npos) << "the token is a secret";
}

// A pool that goes silent without closing: the probe turns unhealthy within the
// pool time limit (by the missing job, or by the connection the silence ended).
TEST_F(MinerApi, HealthTurnsUnavailableWhenThePoolGoesSilent) {
    const auto port = start_bridge({"--mute-after-first-job"});
    ASSERT_NE(port, 0);
    start_miner(port, 1, {"--api-bind", "127.0.0.1:0", "--pool-timeout", "2"});
    const std::uint16_t api = api_port(*miner_);
    ASSERT_NE(api, 0);
    // Healthy with the one job, then unhealthy once the silence passes the limit.
    const auto health_status = [&](std::string* reason) {
        auto health = get(api, "/api/v1/health", std::nullopt);
        if (!health) return 0;
        if (reason) *reason = json::parse(health->body).value("reason", "");
        return health->status;
    };
    ASSERT_TRUE(eventually([&] { return health_status(nullptr) == 200; }));
    std::string reason;
    EXPECT_TRUE(eventually([&] { return health_status(&reason) == 503; }));
    EXPECT_TRUE(reason.starts_with("no job from the pool") || reason == "not connected to the pool") << reason;
}

// The status of GET /api/v1/health, 0 without an answer.
int health_status(std::uint16_t api) {
    test::HttpConnection connection(api);
    if (!connection.send(test::http_request("GET", "/api/v1/health", {}, {"Connection: close"}))) return 0;
    const auto answer = connection.read_answer();
    return answer ? answer->status : 0;
}

// A pool that takes connections and then says nothing: the probe stays unhealthy
// through the reconnections its silence causes, since a new connection without a
// job counts from the last job of the one before.
TEST_F(MinerApi, HealthStaysUnavailableWhileTheMinerReconnectsToASilentPool) {
    const auto port = start_bridge({"--job-interval", "1"});
    ASSERT_NE(port, 0);
    start_miner(port, 1, {"--api-bind", "127.0.0.1:0", "--pool-timeout", "2"});
    const std::uint16_t api = api_port(*miner_);
    ASSERT_NE(api, 0);
    ASSERT_TRUE(eventually([&] { return health_status(api) == 200; }));

    ASSERT_TRUE(bridge_->send_signal(SIGUSR1));
    ASSERT_TRUE(bridge_->wait_for("falling silent", 1, kLongWait));
    ASSERT_TRUE(eventually([&] { return health_status(api) == 503; }));
    // Two more connections, each ended by the time limit, the first one watched
    // from its start to its end.
    const std::size_t before = count_of(bridge_output(), ": connected from ");
    std::size_t polls = 0;
    std::size_t healthy = 0;
    EXPECT_TRUE(eventually([&] {
        ++polls;
        healthy += health_status(api) == 200;
        return count_of(bridge_output(), ": connected from ") >= before + 2;
    })) << bridge_output();
    EXPECT_EQ(healthy, 0u) << "of " << polls << " probes while reconnecting to the silent pool\n" << miner_output();
}

TEST_F(MinerApi, AnAddressThatCannotBeUsedEndsTheStartUp) {
    // TEST-NET-1: an address of no computer here. No pool is needed to fail.
    start_miner(1, 1, {"--api-bind", "192.0.2.1:4067"});
    const auto status = miner_->wait_exit(kLongWait);
    ASSERT_TRUE(status) << miner_output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
    EXPECT_NE(miner_output().find("cannot serve the API on 192.0.2.1:4067: Cannot assign requested address"),
              std::string::npos)
        << miner_output();
    EXPECT_EQ(miner_output().find("Connecting to"), std::string::npos) << "no mining without the API asked for";
}

}  // namespace
}  // namespace zelvo::e2e
