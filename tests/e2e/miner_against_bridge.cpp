/*
 * Starts bridge and miner processes for the end-to-end tests and turns what they print into ports,
 * times and connection records. The text output is the sole source of these facts: a wait blocks
 * until a marker line appears, then a snapshot of the output is searched for the value after it.
 * launch_bridge serves both the fixture and callers that keep their own BridgeProcess. A bridge
 * must be up before the miner starts, since its port goes into the miner's arguments.
 */
#include "miner_against_bridge.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <iostream>
#include <regex>
#include <thread>

namespace zelvo::e2e {

// A process ended by a signal gives -1 too, which no real exit status (0 to 255) can equal.
int exit_status(const std::optional<int>& wait_status) {
    if (!wait_status || !WIFEXITED(*wait_status)) return -1;
    return WEXITSTATUS(*wait_status);
}

// The clock is read after the wait returns, so text that was already there gets the time of the
// call. To measure a span, wait for its events in the order they happen.
std::optional<Clock::time_point> time_of(const ChildProcess& process, std::string_view text, std::size_t count,
                                         std::chrono::milliseconds timeout) {
    if (!process.wait_for(text, count, timeout)) return std::nullopt;
    return Clock::now();
}

// The search resumes one character after each match, so overlapping matches count: "aa" in "aaa"
// is found at 0, then at 1. An `nth` of 0 gives npos.
std::size_t position_of(const std::string& haystack, std::string_view text, std::size_t nth) {
    std::size_t pos = std::string::npos;
    for (std::size_t i = 0, from = 0; i < nth; ++i, from = pos + 1) {
        pos = haystack.find(text, from);
        if (pos == std::string::npos) return pos;
    }
    return pos;
}

// The condition is tested before the deadline, so it runs at least once, and success after the
// last sleep still counts.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

std::uint16_t api_port(const ChildProcess& miner) {
    const std::string marker = "HTTP API listening on http://127.0.0.1:";
    if (!miner.wait_for(marker, 1, kLongWait)) return 0;
    const std::string out = miner.output();
    // std::stoi stops at the first character that is not a digit, so the rest of the log may
    // follow the port.
    return static_cast<std::uint16_t>(std::stoi(out.substr(out.find(marker) + marker.size())));
}

std::vector<BridgeConnection> connections_of(const std::string& bridge_output) {
    static const std::regex opened(R"(conn (\d+): connected from \S+ at ([0-9.]+) s \((\d+) open\))");
    // The greedy group lets a reason contain parentheses itself.
    static const std::regex closed(R"(conn (\d+): closed \((.*)\) at ([0-9.]+) s)");
    std::vector<BridgeConnection> connections;
    for (const auto& line : lines_with(bridge_output, "conn ")) {
        std::smatch m;
        if (std::regex_search(line, m, opened)) {
            connections.push_back({static_cast<unsigned>(std::stoul(m[1])), std::stod(m[2]),
                                   static_cast<unsigned>(std::stoul(m[3])), std::nullopt, {}});
        } else if (std::regex_search(line, m, closed)) {
            const auto number = static_cast<unsigned>(std::stoul(m[1]));
            for (auto& c : connections) {
                if (c.number == number) {
                    c.closed = std::stod(m[3]);
                    c.why = m[2];
                }
            }
        }
    }
    return connections;
}

// The ASSERT macros return from this function alone; the calling test runs on, marked as failed.
void expect_clean_reconnects(const std::string& bridge_output, std::size_t count) {
    const auto connections = connections_of(bridge_output);
    ASSERT_GE(connections.size(), count);
    for (std::size_t i = 0; i < connections.size(); ++i) {
        EXPECT_EQ(connections[i].open_at_once, 1u) << "conn " << connections[i].number;
        // The last connection may still be open and has no successor to measure against.
        if (i + 1 == connections.size()) break;
        // This must come before the subtraction, which dereferences `closed`. A close at 2.50 and
        // an opening at 3.45 give 0.95 and pass; an opening at 3.30 gives 0.80 and fails.
        ASSERT_TRUE(connections[i].closed) << "conn " << connections[i].number << " still open at the next";
        EXPECT_GE(connections[i + 1].opened - *connections[i].closed, 0.9)
            << "pause between conn " << connections[i].number << " and the next, as the pool sees it";
    }
}

// Defaults are left out only when the option stands as an argument of its own, as in {"--port",
// "0"}. On a timeout the process is still returned, with port 0, so that its output can be shown.
BridgeProcess launch_bridge(std::vector<std::string> args) {
    std::vector<std::string> argv = {kBinDir + "/zelvo_testbridge"};
    if (std::find(args.begin(), args.end(), "--port") == args.end()) argv.insert(argv.end(), {"--port", "0"});
    if (std::find(args.begin(), args.end(), "--difficulty") == args.end()) {
        argv.insert(argv.end(), {"--difficulty", kTestDifficulty});
    }
    argv.insert(argv.end(), args.begin(), args.end());
    BridgeProcess bridge{std::make_unique<ChildProcess>(argv), 0};
    const std::string marker = "listening on 127.0.0.1:";
    if (!bridge.process->wait_for(marker, 1, 10s)) return bridge;
    const std::string out = bridge.process->output();
    bridge.port = static_cast<std::uint16_t>(std::stoi(out.substr(out.find(marker) + marker.size())));
    return bridge;
}

std::uint16_t MinerAgainstBridge::start_bridge(std::vector<std::string> args) {
    BridgeProcess bridge = launch_bridge(std::move(args));
    bridge_ = std::move(bridge.process);
    return bridge.port;
}

// The reference stays valid when more bridges are added, because the vector holds pointers and not
// the processes themselves.
ChildProcess& MinerAgainstBridge::start_another_bridge(std::vector<std::string> args, std::uint16_t& port) {
    BridgeProcess bridge = launch_bridge(std::move(args));
    port = bridge.port;
    more_bridges_.push_back(std::move(bridge.process));
    return *more_bridges_.back();
}

void MinerAgainstBridge::start_miner(std::uint16_t port, int threads, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"-s", "127.0.0.1:" + std::to_string(port), "-t", std::to_string(threads)};
    args.insert(args.end(), extra.begin(), extra.end());
    start_miner_with(std::move(args));
}

void MinerAgainstBridge::start_miner_with(std::vector<std::string> args, std::vector<std::string> env) {
    std::vector<std::string> argv = {kBinDir + "/zelvo_miner", "-a", kMiningAddress};
    argv.insert(argv.end(), args.begin(), args.end());
    env.push_back("ZELVO_LOG_STYLE=never");
    // The new miner is created before the assignment destroys an old one; call stop_miner first if
    // two must not overlap.
    miner_ = std::make_unique<ChildProcess>(argv, env);
}

void MinerAgainstBridge::stop_miner() {
    // The output must be copied before the reset, which destroys its owner. A second call keeps
    // the saved log.
    miner_log_ = miner_output();
    miner_.reset();
}

// Runs before the members are destroyed, so the output of each process can still be read.
void MinerAgainstBridge::TearDown() {
    if (!HasFailure()) return;
    auto tail = [](const std::string& text) {
        return text.size() > 6000 ? "...\n" + text.substr(text.size() - 6000) : text;
    };
    std::cerr << "---- bridge output ----\n" << tail(bridge_output());
    for (const auto& more : more_bridges_) std::cerr << "---- another bridge ----\n" << tail(more->output());
    std::cerr << "---- miner output ----\n" << tail(miner_output()) << "-----------------------\n";
}

}  // namespace zelvo::e2e
