// The miner with the OpenCL plug-in against the local pool bridge: the device
// finds shares that the bridge accepts, and the hash-rate report names the device.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "../e2e/child_process.hpp"

namespace {

using zelvo::e2e::ChildProcess;
using namespace std::chrono_literals;

const std::string kBinDir = ZELVO_BIN_DIR;

// The parameter is the value handed to --opencl-nonce-gen, so the whole run is repeated once for
// each way of generating nonces.
class OpenClMinerTest : public ::testing::TestWithParam<const char*> {
protected:
    // Prints both children's output only when the test has failed, while the processes still
    // exist. An ASSERT that fails early can leave miner_ unset, so tail gives an empty string for
    // a null pointer; longer output is cut to its last 6000 characters.
    void TearDown() override {
        if (!HasFailure()) return;
        auto tail = [](const std::unique_ptr<ChildProcess>& p) {
            if (!p) return std::string();
            const std::string text = p->output();
            return text.size() > 6000 ? "...\n" + text.substr(text.size() - 6000) : text;
        };
        std::cerr << "---- bridge ----\n" << tail(bridge_) << "---- miner ----\n" << tail(miner_) << "\n";
    }

    // The miner goes first: members are destroyed in reverse order.
    std::unique_ptr<ChildProcess> bridge_;
    std::unique_ptr<ChildProcess> miner_;
};

TEST_P(OpenClMinerTest, TheDeviceFindsSharesTheBridgeAccepts) {
    // Port 0 lets the system pick a free port, so the real number has to be read back from the
    // bridge's output before the miner can be started.
    bridge_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{kBinDir + "/zelvo_testbridge", "--port", "0", "--difficulty", "0.0001"});
    const std::string marker = "listening on 127.0.0.1:";
    ASSERT_TRUE(bridge_->wait_for(marker, 1, 10s));
    const std::string out = bridge_->output();
    // std::stoi stops at the first character that is not a digit, so whatever the bridge prints
    // after the port is dropped.
    const std::string port = std::to_string(std::stoi(out.substr(out.find(marker) + marker.size())));

    // No processor threads: every share comes from the OpenCL device.
    miner_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{kBinDir + "/zelvo_miner", "-a", "zelvo:qqopencltest", "-s", "127.0.0.1:" + port, "-t",
                                 "0", "--opencl-enable", "--opencl-workload-absolute", "--opencl-workload", "65536",
                                 "--opencl-nonce-gen", GetParam()},
        std::vector<std::string>{"ZELVO_LOG_STYLE=never"});

    ASSERT_TRUE(miner_->wait_for("launching: 0 cpu miners", 1, 30s));
    // The share is awaited first at the bridge, then at the miner, in the order in which the
    // verdict travels.
    ASSERT_TRUE(bridge_->wait_for(": accepted", 3, 90s)) << "the bridge accepted fewer than 3 shares";
    ASSERT_TRUE(miner_->wait_for("Share accepted", 3, 30s));
    ASSERT_TRUE(miner_->wait_until(
        [](const std::string& text) {
            // The search for "hash/s" starts at the device's name, so a rate printed before it
            // does not count.
            const auto at = text.find("Device #0 ");
            return at != std::string::npos && text.find("hash/s", at) != std::string::npos;
        },
        30s))
        << "no hash-rate line for the device";

    const std::string verdicts = bridge_->output();
    EXPECT_EQ(verdicts.find(": low-difficulty"), std::string::npos);
    EXPECT_EQ(miner_->output().find("crashed"), std::string::npos);
}

// The parameter doubles as the test's name suffix, which must therefore stay alphanumeric.
INSTANTIATE_TEST_SUITE_P(NonceGeneration, OpenClMinerTest, ::testing::Values("lean", "xoshiro"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
