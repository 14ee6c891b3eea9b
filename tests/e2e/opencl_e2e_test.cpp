// The miner with the OpenCL plug-in against the local pool bridge, on each OpenCL
// implementation (opencl/opencl_implementations.hpp): the device finds shares
// that the bridge accepts, and the hash-rate report names the device; it sends as
// many shares as its hashes predict, and reconnections leave no device thread
// behind; the benchmark's device run gives the processor's check value. Also the
// miner with the plug-in beside it and ZELVO_PLUGINS set.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "opencl/opencl_implementations.hpp"
#include "support/child_process.hpp"
#include "support/miner_api.hpp"
#include "support/text_search.hpp"

namespace {

using zelvo::test::ChildProcess;
using zelvo::test::contains;
using zelvo::test::count_of;
using zelvo::test::Implementation;
using namespace std::chrono_literals;

const std::string kBinDir = ZELVO_BIN_DIR;

// The miner's command line with the arguments that choose the implementation's device.
std::vector<std::string> on_device(const Implementation& implementation, std::vector<std::string> argv) {
    const auto platform = zelvo::test::platform_arguments(implementation);
    argv.insert(argv.end(), platform.begin(), platform.end());
    argv.push_back("--opencl-enable");
    return argv;
}

// The bridge and the miner of a test, whose output a failure shows.
class BridgeAndMinerTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (!HasFailure()) return;
        auto tail = [](const std::unique_ptr<ChildProcess>& p) {
            // There is no miner yet when the wait for the bridge's port fails.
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

class OpenClMinerTest : public BridgeAndMinerTest,
                        public ::testing::WithParamInterface<std::tuple<Implementation, const char*>> {};

TEST_P(OpenClMinerTest, TheDeviceFindsSharesTheBridgeAccepts) {
    bridge_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{kBinDir + "/zelvo_testbridge", "--port", "0", "--difficulty", "0.0001"});
    const std::string marker = "listening on 127.0.0.1:";
    ASSERT_TRUE(bridge_->wait_for(marker, 1, 10s));
    const std::string out = bridge_->output();
    const std::string port = std::to_string(std::stoi(out.substr(out.find(marker) + marker.size())));

    // No processor threads: every share comes from the OpenCL device, which runs on
    // one thread: the test lasts until the first hash-rate line, ten seconds on.
    const auto& [implementation, nonce_gen] = GetParam();
    miner_ = std::make_unique<ChildProcess>(
        on_device(implementation,
                  {kBinDir + "/zelvo_miner", "-a", "zelvo:qqopencltest", "-s", "127.0.0.1:" + port, "-t", "0",
                   "--opencl-workload-absolute", "--opencl-workload", "65536", "--opencl-nonce-gen", nonce_gen}),
        std::vector<std::string>{"ZELVO_LOG_STYLE=never", zelvo::test::kImplementationEnvironment,
                                 implementation.one_thread});

    ASSERT_TRUE(miner_->wait_for("launching: 0 cpu miners", 1, 30s));
    ASSERT_TRUE(bridge_->wait_for(": accepted", 3, 90s)) << "the bridge accepted fewer than 3 shares";
    ASSERT_TRUE(miner_->wait_for("Share accepted", 3, 30s));
    ASSERT_TRUE(miner_->wait_until(
        [](const std::string& text) {
            const auto at = text.find("Device #0 ");
            return at != std::string::npos && text.find("hash/s", at) != std::string::npos;
        },
        30s))
        << "no hash-rate line for the device";

    const std::string verdicts = bridge_->output();
    EXPECT_EQ(verdicts.find(": low-difficulty"), std::string::npos);
    EXPECT_EQ(miner_->output().find("crashed"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Implementations, OpenClMinerTest,
                         ::testing::Combine(::testing::ValuesIn(zelvo::test::kImplementations),
                                            ::testing::Values("lean", "xoshiro")),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).label) + std::get<1>(info.param);
                         });

// The bridge on a port of its own; its port, 0 when it did not start.
std::uint16_t start_bridge(std::unique_ptr<ChildProcess>& bridge, std::vector<std::string> args) {
    std::vector<std::string> argv = {kBinDir + "/zelvo_testbridge", "--port", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    bridge = std::make_unique<ChildProcess>(argv);
    const std::string marker = "listening on 127.0.0.1:";
    if (!bridge->wait_for(marker, 1, 10s)) return 0;
    const std::string out = bridge->output();
    return static_cast<std::uint16_t>(std::stoi(out.substr(out.find(marker) + marker.size())));
}

// The miner on the implementation's device, on one processor thread so that the
// runs below cost the same on any machine, with launches sized by time (no
// workload given), no processor threads, and `more` options.
std::unique_ptr<ChildProcess> start_device_miner(const Implementation& implementation, std::uint16_t port,
                                                 std::vector<std::string> more = {}) {
    std::vector<std::string> argv = on_device(implementation, {kBinDir + "/zelvo_miner", "-a", "zelvo:qqopencltest",
                                                               "-s", "127.0.0.1:" + std::to_string(port), "-t", "0"});
    argv.insert(argv.end(), more.begin(), more.end());
    return std::make_unique<ChildProcess>(
        argv, std::vector<std::string>{"ZELVO_LOG_STYLE=never", zelvo::test::kImplementationEnvironment,
                                       implementation.one_thread});
}

// Shares a hash is worth at a difficulty: the target is 65535 / 65536 * 2^224 / d.
double shares_per_hash(double difficulty) { return 65535.0 / 65536.0 / 4294967296.0 / difficulty; }

class OpenClMiningTest : public BridgeAndMinerTest, public ::testing::WithParamInterface<Implementation> {};

TEST_P(OpenClMiningTest, TheDeviceSendsTheSharesItsHashesPredict) {
    const std::string difficulty = GetParam().one_thread_difficulty;
    const std::uint16_t port = start_bridge(bridge_, {"--difficulty", difficulty});
    ASSERT_NE(port, 0);
    miner_ = start_device_miner(GetParam(), port, {"--api-bind", "127.0.0.1:0"});
    ASSERT_TRUE(miner_->wait_for("HTTP API listening on", 1, 30s));
    const std::uint16_t api = zelvo::test::logged_api_port(miner_->output());
    ASSERT_NE(api, 0);

    // Hashes and shares found, from one reading of the metrics.
    struct Reading {
        double hashes = 0;
        double found = 0;
    };
    const auto read = [api]() -> std::optional<Reading> {
        auto answer = zelvo::test::api_get(api, "/metrics");
        if (!answer || answer->status != 200) return std::nullopt;
        return Reading{zelvo::test::metric_sum(answer->body, "zelvo_worker_hashes_total"),
                       zelvo::test::metric_sum(answer->body, "zelvo_shares_found_total")};
    };
    // Polls the metrics until `done` holds for a reading, for at most `limit`.
    const auto poll = [&read](const auto& done, std::chrono::seconds limit) -> std::optional<Reading> {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto reading = read(); reading && done(*reading)) return reading;
            std::this_thread::sleep_for(200ms);
        }
        return std::nullopt;
    };
    // From the first hashes on (the worker is built and proved by then) until the
    // hashes predict 300 shares: about 30 s on one thread of this machine.
    const std::optional<Reading> first = poll([](const Reading& r) { return r.hashes > 0; }, 60s);
    ASSERT_TRUE(first) << "no hashes";
    const double odds = shares_per_hash(std::stod(difficulty));
    const std::optional<Reading> last =
        poll([&](const Reading& r) { return (r.hashes - first->hashes) * odds >= 300; }, 120s);
    ASSERT_TRUE(last) << "the hashes did not reach 300 predicted shares";

    const double predicted = (last->hashes - first->hashes) * odds;
    const double sent = last->found - first->found;
    std::cerr << "shares sent " << sent << " of " << predicted << " predicted\n";
    EXPECT_GE(sent, 0.8 * predicted);
    const std::string out = miner_->output();
    EXPECT_FALSE(contains(out, "beyond the result buffer")) << "the buffer has room for this difficulty";
    EXPECT_FALSE(contains(out, "Something is wrong in GPU results!"));
    EXPECT_TRUE(contains(out, ": self-check passed (4096 nonces, ")) << out;
    EXPECT_TRUE(contains(out, " nonces, ") && contains(out, " ms a launch")) << "the workload chosen is logged";
}

TEST_P(OpenClMiningTest, TwentyReconnectionsLeaveNoDeviceThreadBehind) {
    // The bridge closes every connection after three answered shares; the miner
    // comes back a second later, and its device thread must have ended by then.
    const std::uint16_t port =
        start_bridge(bridge_, {"--difficulty", GetParam().one_thread_difficulty, "--close-after-shares", "3"});
    ASSERT_NE(port, 0);
    miner_ = start_device_miner(GetParam(), port);
    ASSERT_TRUE(miner_->wait_for("Connecting to 127.0.0.1:", 21, 120s)) << "fewer than 20 reconnections";
    const std::string out = miner_->output();
    EXPECT_EQ(count_of(out, "was left behind"), 0u);
    EXPECT_EQ(count_of(out, "Waiting for the previous thread of GPU"), 0u);
    EXPECT_EQ(count_of(out, "self-check passed"), 1u) << "proved once in the process";
    EXPECT_GE(count_of(out, "Found a share!"), 60u);
}

INSTANTIATE_TEST_SUITE_P(Implementations, OpenClMiningTest, ::testing::ValuesIn(zelvo::test::kImplementations),
                         [](const auto& info) { return std::string(info.param.label); });

// The miner alone (no bridge listens on port 1): start-up is all these tests need.
std::unique_ptr<ChildProcess> start_miner(std::vector<std::string> env, std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {kBinDir + "/zelvo_miner", "-a", "zelvo:qqopencltest", "-s", "127.0.0.1:1", "-t",
                                     "1"};
    argv.insert(argv.end(), args.begin(), args.end());
    env.push_back("ZELVO_LOG_STYLE=never");
    return std::make_unique<ChildProcess>(argv, env);
}

TEST(OpenClLibraryLookup, WithoutALibraryTheMinerWarnsWithTheLibraryMessageAndGoesOn) {
    // A file named like the system library that is none hides the real one: the
    // dynamic loader finds it first through LD_LIBRARY_PATH and refuses it.
    const auto dir = std::filesystem::path(::testing::TempDir()) / "opencl_hidden";
    // This succeeds too when the directory is left from an earlier run, and opening the stream
    // below then empties the old file.
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "libOpenCL.so.1").close();

    // Both the search path and the explicit path lead to no usable library, whatever is installed
    // on the computer.
    auto miner = start_miner({"LD_LIBRARY_PATH=" + dir.string(), "OPENCL_DYLIB_PATH=/nonexistent/libOpenCL.so.1"},
                             {"--opencl-enable"});
    EXPECT_TRUE(miner->wait_for("WARNING: Failed processing options for OpenCL Worker", 1, 30s)) << miner->output();
    EXPECT_TRUE(miner->wait_for("no OpenCL library on this computer (OpenCL.dll on Windows, libOpenCL.so.1 on "
                                "Linux): the graphics card's driver brings it",
                                1, 5s))
        << miner->output();
    // This line shows that start-up went on past the failed plug-in, with no worker from it.
    EXPECT_TRUE(miner->wait_for("Plugins found 0 workers", 1, 5s)) << miner->output();
}

TEST(OpenClLibraryLookup, PathsOfOpenClDylibPathAreTriedBeforeTheSystemLibrary) {
    // The two entries fail in different ways: the first file does not exist, the second opens but
    // lacks the OpenCL entry point. Only then is the system library's turn.
    auto miner = start_miner({"ZELVO_LOG=zelvoopencl=debug", "OPENCL_DYLIB_PATH=/nonexistent/a.so;libm.so.6"});
    // Waiting for the last of the three messages means that the copy of the output taken next
    // holds the earlier two, if they were printed.
    ASSERT_TRUE(miner->wait_for("OpenCL library libOpenCL.so.1", 1, 30s)) << miner->output();
    const std::string out = miner->output();
    const auto first = out.find("cannot open /nonexistent/a.so");
    const auto second = out.find("libm.so.6 has no clGetPlatformIDs");
    ASSERT_NE(first, std::string::npos) << out;
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_LT(first, second);
    // The find cannot give npos here, which would pass any comparison: the wait above has already
    // seen this text.
    EXPECT_LT(second, out.find("OpenCL library libOpenCL.so.1"));
}

// ---- ZELVO_PLUGINS ------------------------------------------------------------

const std::string kPlugin = kBinDir + "/libzelvoopencl.so";

// A value of ZELVO_PLUGINS and whether the OpenCL plug-in must be loaded under it.
struct SelectionCase {
    std::string setting;
    bool loaded;
};

TEST(PluginSelection, TheSettingDecidesWhetherThePluginBesideTheMinerIsLoaded) {
    // "off" and "NONE" leave out every plug-in, in either case of letters; "zelvocuda" names
    // another one and so leaves this one out.
    const SelectionCase cases[] = {
        {"off", false}, {"NONE", false}, {"zelvocuda", false}, {"zelvoopencl", true}, {"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("ZELVO_PLUGINS=" + c.setting);
        const std::string setting = "ZELVO_PLUGINS=" + c.setting;
        // The text stops before the setting's value, so the check does not depend on how the miner
        // prints it.
        const std::string skipped = "INFO: Skipping plugin " + kPlugin + " (ZELVO_PLUGINS=";

        // A plug-in adds its options to the help text, so --help shows whether it was loaded
        // without starting to mine.
        ChildProcess help({kBinDir + "/zelvo_miner", "--help"}, {setting});
        const auto help_status = help.wait_exit(30s);
        ASSERT_TRUE(help_status.has_value()) << help.output();
        EXPECT_EQ(*help_status, 0) << help.output();
        EXPECT_EQ(contains(help.output(), "--opencl-enable"), c.loaded) << help.output();
        EXPECT_EQ(contains(help.output(), skipped), !c.loaded) << help.output();

        auto miner = start_miner({setting});
        // No workers are expected even with the plug-in loaded, because --opencl-enable is not
        // given.
        ASSERT_TRUE(miner->wait_for("Plugins found 0 workers", 1, 30s)) << miner->output();
        const std::string out = miner->output();
        const std::string listed = c.loaded ? "\"" + kPlugin + "\"" : "";
        // The brackets and the line end pin the whole list, so an additional plug-in would fail
        // the test: "off" needs "[]", "zelvoopencl" needs the one quoted path.
        EXPECT_TRUE(contains(out, "] Found plugins: [" + listed + "]\n")) << out;
        EXPECT_EQ(contains(out, "OpenCL Found Platforms:"), c.loaded) << out;
        EXPECT_EQ(contains(out, skipped), !c.loaded) << out;
    }

    // With the plug-in left out, its options are unknown to the parser.
    ChildProcess refused({kBinDir + "/zelvo_miner", "-a", "zelvo:qqopencltest", "--opencl-enable"}, {"ZELVO_PLUGINS=off"});
    const auto status = refused.wait_exit(30s);
    ASSERT_TRUE(status.has_value()) << refused.output();
    EXPECT_EQ(WEXITSTATUS(*status), 2) << refused.output();
    EXPECT_TRUE(contains(refused.output(), "unexpected argument '--opencl-enable'")) << refused.output();
}

TEST(PluginSelection, OffLetsAProcessorRigRunBesideAnOpenClInstallationThatAborts) {
    const std::string broken = std::string("OPENCL_DYLIB_PATH=") + ZELVO_BROKEN_OPENCL;

    // What the setting works around: listing the platforms ends the process.
    auto crashed = start_miner({broken});
    // The miner was started without --opencl-enable: loading the plug-in is enough to reach the
    // abort.
    const auto status = crashed->wait_exit(30s);
    ASSERT_TRUE(status.has_value()) << crashed->output();
    // WTERMSIG has a meaning only after WIFSIGNALED has said that a signal ended the process.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT) << crashed->output();
    EXPECT_TRUE(contains(crashed->output(), "Not enough memory to run on this device.")) << crashed->output();

    // Connecting twice means start-up is over and the connection loop runs.
    auto miner = start_miner({broken, "ZELVO_PLUGINS=off"});
    ASSERT_TRUE(miner->wait_for("Connecting to 127.0.0.1:1", 2, 30s)) << miner->output();
    EXPECT_TRUE(miner->running()) << miner->output();
    EXPECT_TRUE(contains(miner->output(), "] Found plugins: []\n")) << miner->output();
}

class Benchmark : public ::testing::TestWithParam<Implementation> {};

TEST_P(Benchmark, TheDeviceGivesTheProcessorsCheckValueToTheBit) {
    std::random_device seed;
    const std::filesystem::path json =
        std::filesystem::temp_directory_path() / ("zelvo-opencl-bench-" + std::to_string(seed()) + ".json");
    // 40000 nonces: launches of 4096 with a short last one, so the device's ranges
    // are stitched as the host does it for any count.
    ChildProcess miner(
        on_device(GetParam(), {kBinDir + "/zelvo_miner", "--bench", "40K", "-t", "1", "--bench-json", json.string()}),
        {"ZELVO_LOG_STYLE=never", zelvo::test::kImplementationEnvironment});
    const auto status = miner.wait_exit(120s);
    ASSERT_TRUE(status.has_value()) << miner.output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << miner.output();
    EXPECT_TRUE(contains(miner.output(), "All 2 workers agree with the portable path.\n")) << miner.output();

    std::ifstream in(json);
    const auto doc = nlohmann::json::parse(in, nullptr, false);
    in.close();
    std::filesystem::remove(json);
    ASSERT_FALSE(doc.is_discarded()) << miner.output();
    const auto& workers = doc.at("workers");
    ASSERT_EQ(workers.size(), 2u);
    const auto& device = workers[1];
    EXPECT_TRUE(device.at("label").get<std::string>().starts_with("#0 ")) << device;
    EXPECT_EQ(device.at("hashes"), 40000);
    EXPECT_EQ(device.at("check"), doc.at("reference").at("check"));
    EXPECT_EQ(device.at("check"), workers[0].at("check"));
    EXPECT_EQ(device.at("ok"), true);
}

INSTANTIATE_TEST_SUITE_P(Implementations, Benchmark, ::testing::ValuesIn(zelvo::test::kImplementations),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
