// The miner with the OpenCL plug-in against the local pool bridge, on each OpenCL
// implementation (opencl/opencl_implementations.hpp): the device finds shares
// that the bridge accepts, and the hash-rate report names the device; the
// benchmark's device run gives the processor's check value. Also the miner with
// the plug-in beside it and ZELVO_PLUGINS set.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "opencl/opencl_implementations.hpp"
#include "support/child_process.hpp"
#include "support/text_search.hpp"

namespace {

using zelvo::test::ChildProcess;
using zelvo::test::contains;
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

class OpenClMinerTest : public ::testing::TestWithParam<std::tuple<Implementation, const char*>> {
protected:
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
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "libOpenCL.so.1").close();

    auto miner = start_miner({"LD_LIBRARY_PATH=" + dir.string(), "OPENCL_DYLIB_PATH=/nonexistent/libOpenCL.so.1"},
                             {"--opencl-enable"});
    EXPECT_TRUE(miner->wait_for("WARNING: Failed processing options for OpenCL Worker", 1, 30s)) << miner->output();
    EXPECT_TRUE(miner->wait_for("no OpenCL library on this computer (OpenCL.dll on Windows, libOpenCL.so.1 on "
                                "Linux): the graphics card's driver brings it",
                                1, 5s))
        << miner->output();
    EXPECT_TRUE(miner->wait_for("Plugins found 0 workers", 1, 5s)) << miner->output();
}

TEST(OpenClLibraryLookup, PathsOfOpenClDylibPathAreTriedBeforeTheSystemLibrary) {
    auto miner = start_miner({"ZELVO_LOG=zelvoopencl=debug", "OPENCL_DYLIB_PATH=/nonexistent/a.so;libm.so.6"});
    ASSERT_TRUE(miner->wait_for("OpenCL library libOpenCL.so.1", 1, 30s)) << miner->output();
    const std::string out = miner->output();
    const auto first = out.find("cannot open /nonexistent/a.so");
    const auto second = out.find("libm.so.6 has no clGetPlatformIDs");
    ASSERT_NE(first, std::string::npos) << out;
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_LT(first, second);
    EXPECT_LT(second, out.find("OpenCL library libOpenCL.so.1"));
}

// ---- ZELVO_PLUGINS ------------------------------------------------------------

const std::string kPlugin = kBinDir + "/libzelvoopencl.so";

struct SelectionCase {
    std::string setting;
    bool loaded;
};

TEST(PluginSelection, TheSettingDecidesWhetherThePluginBesideTheMinerIsLoaded) {
    const SelectionCase cases[] = {
        {"off", false}, {"NONE", false}, {"zelvocuda", false}, {"zelvoopencl", true}, {"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("ZELVO_PLUGINS=" + c.setting);
        const std::string setting = "ZELVO_PLUGINS=" + c.setting;
        const std::string skipped = "INFO: Skipping plugin " + kPlugin + " (ZELVO_PLUGINS=";

        ChildProcess help({kBinDir + "/zelvo_miner", "--help"}, {setting});
        const auto help_status = help.wait_exit(30s);
        ASSERT_TRUE(help_status.has_value()) << help.output();
        EXPECT_EQ(*help_status, 0) << help.output();
        EXPECT_EQ(contains(help.output(), "--opencl-enable"), c.loaded) << help.output();
        EXPECT_EQ(contains(help.output(), skipped), !c.loaded) << help.output();

        auto miner = start_miner({setting});
        ASSERT_TRUE(miner->wait_for("Plugins found 0 workers", 1, 30s)) << miner->output();
        const std::string out = miner->output();
        const std::string listed = c.loaded ? "\"" + kPlugin + "\"" : "";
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
    const auto status = crashed->wait_exit(30s);
    ASSERT_TRUE(status.has_value()) << crashed->output();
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
