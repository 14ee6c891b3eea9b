// The real zelvo_miner against the real zelvo_testbridge on 127.0.0.1: the fixture
// that starts both (the bridge on a port of the kernel's choice) and shows their
// output when a test fails. Both programs are killed on every path.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace zelvo::e2e {

inline const std::string kBinDir = ZELVO_BIN_DIR;
inline const std::string kMiningAddress = "zelvomine1qe2etestaddress";

// About one hash in 2^18 is a share: several per second on one thread, and still
// about one a second when the machine is busy and the portable path is in use.
inline const std::string kTestDifficulty = "0.00006103515625";

inline constexpr auto kLongWait = 20s;

class MinerAgainstBridge : public ::testing::Test {
protected:
    // Starts the bridge on an ephemeral port with the test difficulty (unless
    // `args` sets one) and returns its port, 0 on failure.
    std::uint16_t start_bridge(std::vector<std::string> args = {}) {
        std::vector<std::string> argv = {kBinDir + "/zelvo_testbridge", "--port", "0"};
        if (std::find(args.begin(), args.end(), "--difficulty") == args.end()) {
            args.insert(args.end(), {"--difficulty", kTestDifficulty});
        }
        argv.insert(argv.end(), args.begin(), args.end());
        bridge_ = std::make_unique<ChildProcess>(argv);
        const std::string marker = "listening on 127.0.0.1:";
        if (!bridge_->wait_for(marker, 1, 10s)) return 0;
        const std::string out = bridge_->output();
        return static_cast<std::uint16_t>(std::stoi(out.substr(out.find(marker) + marker.size())));
    }

    // `extra`: more of the miner's options.
    void start_miner(std::uint16_t port, int threads = 1, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {kBinDir + "/zelvo_miner", "-a", kMiningAddress, "-s",
                                         "127.0.0.1:" + std::to_string(port), "-t", std::to_string(threads)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        miner_ = std::make_unique<ChildProcess>(argv, std::vector<std::string>{"ZELVO_LOG_STYLE=never"});
    }

    // Kills the miner and keeps what it wrote.
    void stop_miner() {
        miner_log_ = miner_output();
        miner_.reset();
    }

    std::string bridge_output() const { return bridge_ ? bridge_->output() : std::string(); }
    std::string miner_output() const { return miner_ ? miner_->output() : miner_log_; }

    // The verdicts of all shares the bridge judged, in order.
    std::vector<std::string> share_lines() const { return lines_with(bridge_output(), ": share job "); }

    void TearDown() override {
        if (!HasFailure()) return;
        auto tail = [](const std::string& text) {
            return text.size() > 6000 ? "...\n" + text.substr(text.size() - 6000) : text;
        };
        std::cerr << "---- bridge output ----\n" << tail(bridge_output()) << "---- miner output ----\n"
                  << tail(miner_output()) << "-----------------------\n";
    }

    // The miner goes first: members are destroyed in reverse order.
    std::unique_ptr<ChildProcess> bridge_;
    std::unique_ptr<ChildProcess> miner_;
    std::string miner_log_;
};

}  // namespace zelvo::e2e
