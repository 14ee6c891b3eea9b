// The alert rules of monitoring/prometheus in a real Prometheus server, watching a
// fleet of real miners on 127.0.0.1: five rigs, each a zelvo_miner with one
// processor thread and its own API port, mining on its own zelvo_testbridge,
// scraped every second. Prometheus evaluates a time-lapse copy of the rules (every
// duration, `for` and range alike, divided by 30: a minute becomes 2 s). Once all
// five are up, hashing and accepted, one rig is killed and one bridge falls
// silent; Prometheus' own HTTP API must then show ZelvoRigDown for the first rig
// and ZelvoNoAcceptedShares for the second, and no other alert may fire for any
// rig at any time.
//
// The miners share one processor (taskset), so that the fleet costs one core; the
// test runs alone (RUN_SERIAL), since the load of other tests would be taken,
// rightly, for hash rates that drop.
#include <sched.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "miner_against_bridge.hpp"
#include "support/http_client.hpp"
#include "support/scratch_dir.hpp"

namespace zelvo::e2e {
namespace {

using json = nlohmann::json;

constexpr int kRigs = 5;
constexpr int kTimeLapse = 30;  // rule seconds per test second
constexpr auto kPoll = 500ms;

// Every duration of the rules ("[15m]", "offset 15m", "for: 5m") divided by
// kTimeLapse; a duration that does not divide evenly fails the test.
std::string time_lapse(const std::string& rules) {
    static const std::regex duration(R"((\[|offset |for: )(\d+)([smhd])\b)");
    static const std::map<std::string, long> seconds_per{{"s", 1}, {"m", 60}, {"h", 3600}, {"d", 86400}};
    std::string out;
    auto last = rules.cbegin();
    for (std::sregex_iterator it(rules.begin(), rules.end(), duration), end; it != end; ++it) {
        const std::smatch& m = *it;
        const long seconds = std::stol(m[2].str()) * seconds_per.at(m[3].str());
        EXPECT_EQ(seconds % kTimeLapse, 0) << m.str() << " does not shorten evenly";
        out.append(last, m[0].first).append(m[1].str()).append(std::to_string(seconds / kTimeLapse)).append("s");
        last = m[0].second;
    }
    out.append(last, rules.cend());
    return out;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string percent_encoded(const std::string& text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The `data` of an answer of Prometheus' HTTP API, or null. HTTP/1.0, so that the
// answer ends with the connection and is never chunked.
json prometheus_get(std::uint16_t port, const std::string& path) {
    test::HttpConnection connection(port);
    if (!connection.send("GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")) return nullptr;
    const auto answer = connection.read_answer();
    if (!answer || answer->status != 200) return nullptr;
    const json body = json::parse(answer->body, nullptr, false);
    if (body.is_discarded() || body.value("status", "") != "success") return nullptr;
    return body["data"];
}

// The instances of the series that `query` gives, by their value.
std::map<std::string, double> instant(std::uint16_t port, const std::string& query) {
    std::map<std::string, double> out;
    const json data = prometheus_get(port, "/api/v1/query?query=" + percent_encoded(query));
    if (data.is_null()) return out;
    for (const json& series : data["result"]) {
        out[series["metric"].value("instance", "")] = std::stod(series["value"][1].get<std::string>());
    }
    return out;
}

struct Alert {
    std::string name;
    std::string instance;
    auto operator<=>(const Alert&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Alert& alert) { return out << alert.name << "@" << alert.instance; }

template <class Set>
std::string listed(const Set& alerts) {
    std::ostringstream out;
    for (const auto& alert : alerts) out << alert << " ";
    return out.str();
}

// The processor the miners share: the last one this test may run on.
int fleet_cpu() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
    for (int cpu = CPU_SETSIZE - 1; cpu > 0; --cpu) {
        if (CPU_ISSET(cpu, &allowed)) return cpu;
    }
    return 0;
}

// A rig's command line, in one place.
std::vector<std::string> rig_arguments(int cpu, std::uint16_t pool_port) {
    std::vector<std::string> args{ZELVO_TASKSET, "-c", std::to_string(cpu), kBinDir + "/zelvo_miner", "-a"};
    args.push_back(kMiningAddress);
    args.insert(args.end(), {"-s", "127.0.0.1:" + std::to_string(pool_port), "-t", "1", "--cpu-priority", "idle",
                             "--api-bind", "127.0.0.1:0"});
    return args;
}

struct Rig {
    BridgeProcess bridge;
    std::unique_ptr<ChildProcess> miner;
    std::string instance;  // host:port of its API, as Prometheus labels it
};

class Fleet : public ::testing::Test {
protected:
    void TearDown() override {
        if (!HasFailure()) return;
        const auto tail = [](const std::string& text) {
            return text.size() > 3000 ? "...\n" + text.substr(text.size() - 3000) : text;
        };
        for (std::size_t i = 0; i < rigs_.size(); ++i) {
            std::cerr << "---- rig " << i << " (" << rigs_[i].instance << ") miner ----\n"
                      << (rigs_[i].miner ? tail(rigs_[i].miner->output()) : std::string()) << "---- its bridge ----\n"
                      << (rigs_[i].bridge.process ? tail(rigs_[i].bridge.process->output()) : std::string());
        }
        if (prometheus_) std::cerr << "---- prometheus ----\n" << tail(prometheus_->output());
    }

    // Prometheus goes first, then the miners, then their bridges.
    std::vector<Rig> rigs_;
    std::unique_ptr<test::ScratchDir> scratch_;
    std::unique_ptr<ChildProcess> prometheus_;
};

TEST_F(Fleet, TheRulesFireExactlyForTheDeadRigAndTheSilentPool) {
    const int cpu = fleet_cpu();
    rigs_.resize(kRigs);
    for (Rig& rig : rigs_) {
        rig.bridge = launch_bridge({"--job-interval", "1"});
        ASSERT_NE(rig.bridge.port, 0) << rig.bridge.process->output();
        rig.miner =
            std::make_unique<ChildProcess>(rig_arguments(cpu, rig.bridge.port),
                                           std::vector<std::string>{"ZELVO_PLUGINS=off", "ZELVO_LOG_STYLE=never"});
    }
    const std::string marker = "HTTP API listening on http://";
    for (Rig& rig : rigs_) {
        ASSERT_TRUE(rig.miner->wait_for(marker, 1, kLongWait)) << rig.miner->output();
        const std::string out = rig.miner->output();
        const std::size_t at = out.find(marker) + marker.size();
        rig.instance = out.substr(at, out.find(' ', at) - at);
    }

    scratch_ = std::make_unique<test::ScratchDir>("zelvo-fleet");
    const std::string rules = read_file(ZELVO_RULES_FILE);
    ASSERT_FALSE(rules.empty()) << ZELVO_RULES_FILE;
    std::ofstream(*scratch_ / "rules.yml") << time_lapse(rules);
    {
        std::ofstream config(*scratch_ / "prometheus.yml");
        config << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n"
               << "rule_files:\n  - rules.yml\n"
               << "scrape_configs:\n  - job_name: zelvo\n    static_configs:\n      - targets:\n";
        for (const Rig& rig : rigs_) config << "          - \"" << rig.instance << "\"\n";
    }
    const std::uint16_t port = test::unused_port();
    ASSERT_NE(port, 0);
    prometheus_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        ZELVO_PROMETHEUS, "--config.file=" + (*scratch_ / "prometheus.yml"),
        "--storage.tsdb.path=" + (*scratch_ / "data"), "--web.listen-address=127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(prometheus_->wait_for("Server is ready to receive web requests", 1, kLongWait));

    const auto wait_until = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(kPoll);
        }
        return true;
    };
    // Firing alerts now; those outside `expected` are kept in `unexpected`, those
    // only pending (their `for` not yet passed) in `pending`, to be told.
    std::set<Alert> unexpected;
    std::set<Alert> pending;
    const auto firing = [&](const std::set<Alert>& expected) {
        std::set<Alert> now;
        const json data = prometheus_get(port, "/api/v1/alerts");
        if (data.is_null()) return now;
        for (const json& alert : data["alerts"]) {
            const json& labels = alert["labels"];
            const Alert seen{labels.value("alertname", ""), labels.value("instance", "")};
            if (alert.value("state", "") != "firing") {
                pending.insert(seen);
                continue;
            }
            now.insert(seen);
            if (!expected.contains(seen)) unexpected.insert(seen);
            // The summary names the rig.
            EXPECT_NE(alert["annotations"].value("summary", "").find(seen.instance), std::string::npos) << alert;
        }
        return now;
    };

    // The whole fleet up, hashing and with shares accepted, as Prometheus sees it.
    std::string seen;
    EXPECT_TRUE(wait_until(
        [&] {
            const auto up = instant(port, "up{job=\"zelvo\"} == 1");
            const auto hashing = instant(port, "instance:zelvo_hashes:rate5m > 0");
            const auto accepting = instant(port, "zelvo_shares_total{outcome=\"accepted\"} > 0");
            firing({});
            seen = "up " + std::to_string(up.size()) + ", hashing " + std::to_string(hashing.size()) + ", accepting " +
                   std::to_string(accepting.size());
            return up.size() == kRigs && hashing.size() == kRigs && accepting.size() == kRigs;
        },
        30s))
        << seen;
    ASSERT_TRUE(unexpected.empty()) << "firing before any fault: " << listed(unexpected);

    // Rig 0 dies; rig 1's pool hangs.
    rigs_[0].miner->kill();
    ASSERT_TRUE(rigs_[1].bridge.process->send_signal(SIGUSR1));
    ASSERT_TRUE(rigs_[1].bridge.process->wait_for("falling silent", 1, kLongWait));
    const std::set<Alert> expected{{"ZelvoRigDown", rigs_[0].instance}, {"ZelvoNoAcceptedShares", rigs_[1].instance}};
    std::set<Alert> last;
    std::map<Alert, double> fired_after;  // seconds after the faults
    const auto faults = Clock::now();
    // ZelvoNoAcceptedShares needs its 15 minutes, 30 s here, and its minute.
    EXPECT_TRUE(wait_until(
        [&] {
            last = firing(expected);
            for (const Alert& alert : last) {
                fired_after.try_emplace(alert, std::chrono::duration<double>(Clock::now() - faults).count());
            }
            return last == expected;
        },
        75s))
        << "firing: " << listed(last) << "\nexpected: " << listed(expected);
    EXPECT_TRUE(unexpected.empty()) << "fired, and should not have: " << listed(unexpected);
    for (const auto& [alert, seconds] : fired_after) {
        std::cout << "[ fleet    ] " << alert << " firing " << seconds << " s after the faults\n";
    }
    std::cout << "[ fleet    ] pending at some time: " << listed(pending) << "\n";
}

}  // namespace
}  // namespace zelvo::e2e
