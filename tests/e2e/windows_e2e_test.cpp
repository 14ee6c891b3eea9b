// The Windows build's zelvo_miner.exe under Wine against this build's zelvo_testbridge
// on 127.0.0.1: shares accepted through Winsock, the console-protection warning,
// a broken DLL beside the executable, the OpenCL plug-in without OpenCL.dll, the
// move to a backup pool, the HTTP API read from this side, TLS through the
// system's TLS (a pinned certificate, one the system does not trust, a wrong pin,
// the name and the address with a trusted CA, a pool with TLS 1.1 only, no check
// at all), and the benchmark on the processor.
// Each case runs the executable from a folder of its own, so that discovery sees
// exactly the files the case puts there. Every wait is bounded; both programs are
// killed on every path.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plugin_host/plugin_host.hpp"
#include "support/child_process.hpp"
#include "support/http_client.hpp"
#include "support/test_certificates.hpp"
#include "support/text_search.hpp"
#include "support/unused_port.hpp"

namespace zelvo::e2e {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::count_of;
using test::unused_port;
using namespace std::chrono_literals;

const fs::path kWindowsBin = ZELVO_WINDOWS_BIN_DIR;
const std::string kBridge = std::string(ZELVO_BIN_DIR) + "/zelvo_testbridge";
const std::string kMiningAddress = "zelvomine1qwindowstestaddress";
// About one hash in 2^18 is a share: several a second on one thread.
const std::string kTestDifficulty = "0.00006103515625";
// Wine starts its services with the first program of a prefix: generous waits.
constexpr auto kLongWait = 60s;

// The path Wine shows a Windows program for a Linux path ("/" is drive Z:).
std::string wine_path(const fs::path& path) {
    std::string out = "Z:" + path.string();
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

class WindowsMiner : public ::testing::Test {
protected:
    void SetUp() override {
        // Creates the prefix on first use and keeps its server up between cases.
        const std::string start = std::string(ZELVO_SOURCE_DIR) + "/scripts/wine-prefix start " + ZELVO_WINEPREFIX;
        ASSERT_EQ(std::system(start.c_str()), 0) << start;
        ASSERT_TRUE(fs::exists(kWindowsBin / "zelvo_miner.exe"))
            << "no Windows build in " << kWindowsBin << ": run scripts/build-windows first";
        std::random_device seed;
        folder_ = fs::temp_directory_path() / ("zelvo-windows-" + std::to_string(seed()) + std::to_string(seed()));
        fs::create_directories(folder_);
        fs::copy_file(kWindowsBin / "zelvo_miner.exe", folder_ / "zelvo_miner.exe");
    }

    void TearDown() override {
        miner_.reset();
        bridge_.reset();
        if (HasFailure()) {
            std::cerr << "---- bridge output ----\n" << bridge_log_ << "---- miner output ----\n"
                      << miner_log_ << "-----------------------\n";
        }
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // The bridge on an ephemeral port, with `args` besides; its port, 0 on failure.
    std::uint16_t start_bridge(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv = {kBridge, "--port", "0", "--difficulty", kTestDifficulty};
        argv.insert(argv.end(), args.begin(), args.end());
        bridge_ = std::make_unique<ChildProcess>(argv);
        const std::string marker = "listening on 127.0.0.1:";
        if (!bridge_->wait_for(marker, 1, 10s)) return 0;
        const std::string out = bridge_->output();
        return static_cast<std::uint16_t>(std::stoi(out.substr(out.find(marker) + marker.size())));
    }

    void start_miner(std::uint16_t port, std::vector<std::string> args, std::vector<std::string> env = {}) {
        start_miner_at("127.0.0.1:" + std::to_string(port), std::move(args), std::move(env));
    }

    // `pools` as -s takes them.
    void start_miner_at(const std::string& pools, std::vector<std::string> args, std::vector<std::string> env = {}) {
        std::vector<std::string> argv = {ZELVO_WINE, (folder_ / "zelvo_miner.exe").string(), "-a", kMiningAddress,
                                         "-s", pools};
        argv.insert(argv.end(), args.begin(), args.end());
        env.insert(env.end(), {"WINEDEBUG=-all", std::string("WINEPREFIX=") + ZELVO_WINEPREFIX,
                               "ZELVO_LOG_STYLE=never"});
        miner_ = std::make_unique<ChildProcess>(argv, env);
    }

    // Waits for `count` accepted shares, on the miner's side and the bridge's.
    bool shares_accepted(std::size_t count) {
        const bool ok = miner_->wait_for("Share accepted", count, kLongWait) &&
                        bridge_->wait_for(": accepted", count, 10s);
        miner_log_ = miner_->output();
        bridge_log_ = bridge_->output();
        return ok;
    }

    std::string miner_output() {
        miner_log_ = miner_->output();
        return miner_log_;
    }

    fs::path folder_;
    std::unique_ptr<ChildProcess> bridge_;
    std::unique_ptr<ChildProcess> miner_;
    std::string bridge_log_, miner_log_;
};

TEST_F(WindowsMiner, MinesOnTheProcessorAndTheBridgeAcceptsItsShares) {
    const auto port = start_bridge();
    ASSERT_NE(port, 0);
    start_miner(port, {"-t", "2"}, {});
    ASSERT_TRUE(shares_accepted(3));

    const std::string out = miner_output();
    // Standard input is no console here, so the protection fails with the
    // system's text (Wine's wording differs from Windows'), and mining goes on.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(WARNING: Failed to protect console \([^\r\n]+ \(os error 6\)\))"
                                                  R"(\. Any selection in console will freeze the miner\.\r?\n)")));
    EXPECT_NE(out.find("Found plugins: []"), std::string::npos);
    EXPECT_NE(out.find("Plugins found 0 workers"), std::string::npos);
    EXPECT_EQ(out.find("Share rejected"), std::string::npos);
}

// Wine turns SIGINT into the console's Ctrl+C event for the program it runs: the
// console handler's stop, as on Windows. (Wine delivers no close, logoff or
// shutdown event to a console program run like this; those are not tested here.)
TEST_F(WindowsMiner, CtrlCStopsInOrderWithTheSummary) {
    const auto port = start_bridge({"--answer-delay", "1"});
    ASSERT_NE(port, 0);
    start_miner(port, {"-t", "1"});
    ASSERT_TRUE(bridge_->wait_for(": share job ", 1, kLongWait));
    miner_->send_signal(SIGINT);
    const auto status = miner_->wait_exit(30s);
    ASSERT_TRUE(status && WIFEXITED(*status)) << miner_output();
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    const std::string out = miner_output();
    const auto stopping = out.find("Stopping (Ctrl+C)");
    ASSERT_NE(stopping, std::string::npos) << out;
    EXPECT_NE(out.find("Share accepted", stopping), std::string::npos) << "the late answer was waited for";
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(Shares: found \d+, accepted [1-9]\d*, .*lost 0)"))) << out;
}

TEST_F(WindowsMiner, ABrokenDllBesideTheExecutableIsWarnedAboutAndMiningGoesOn) {
    std::ofstream(folder_ / "zelvoopencl.dll") << "not a library";
    const auto port = start_bridge();
    ASSERT_NE(port, 0);
    start_miner(port, {"-t", "1"});
    ASSERT_TRUE(shares_accepted(1));

    const std::string out = miner_output();
    const std::string dll = wine_path(folder_ / "zelvoopencl.dll");
    EXPECT_NE(out.find(plugin_host::plugin_warning(plugin_host::PluginStep::Loading, dll, "LoadLibraryExW failed: ")),
              std::string::npos);
    // Windows programs end their lines with CR LF.
    EXPECT_NE(out.find("(os error 193)\r\n"), std::string::npos);  // ERROR_BAD_EXE_FORMAT
    // Listed all the same, with its backslashes escaped.
    std::string quoted;
    for (char c : dll) quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    EXPECT_NE(out.find("Found plugins: [\"" + quoted + "\"]"), std::string::npos);
}

TEST_F(WindowsMiner, WithoutOpenClDllThePluginWarnsAndTheProcessorMines) {
    fs::copy_file(kWindowsBin / "zelvoopencl.dll", folder_ / "zelvoopencl.dll");
    const auto port = start_bridge();
    ASSERT_NE(port, 0);
    // Wine brings an opencl.dll of its own; turned off, there is none to find.
    start_miner(port, {"-t", "1", "--opencl-enable"}, {"WINEDLLOVERRIDES=opencl="});
    ASSERT_TRUE(shares_accepted(1));

    const std::string out = miner_output();
    EXPECT_NE(out.find("WARNING: Failed processing options for OpenCL Worker"), std::string::npos);
    EXPECT_NE(out.find("no OpenCL library on this computer (OpenCL.dll on Windows, libOpenCL.so.1 on Linux): the "
                       "graphics card's driver brings it"),
              std::string::npos);
    EXPECT_NE(out.find("Plugins found 0 workers"), std::string::npos);
    EXPECT_EQ(out.find("WARNING: Failed loading plugin"), std::string::npos);
}

TEST_F(WindowsMiner, BenchmarksTheProcessorWithoutAPoolAndEndsWithStatusZero) {
    // The benchmark ignores the address and the pool start_miner passes (no bridge
    // listens on port 1).
    start_miner(1, {"--bench", "2048", "-t", "1"});
    const auto status = miner_->wait_exit(kLongWait);
    const std::string out = miner_output();
    ASSERT_TRUE(status.has_value()) << "the benchmark did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    // The check value of nonces 0 to 2047 of the benchmark job, as on Linux.
    EXPECT_NE(out.find("8a19b0fd2496f6ffdb1d7a00106e63a96362b86eb1d90e5897aa11ce395e59d9  ok\r\n"),
              std::string::npos);
    EXPECT_NE(out.find("The worker agrees with the portable path.\r\n"), std::string::npos);
    EXPECT_EQ(out.find("Connecting to"), std::string::npos);
}

TEST_F(WindowsMiner, MovesToTheBackupPoolWhenThePrimaryIsNotThere) {
    const auto port = start_bridge();
    ASSERT_NE(port, 0);
    const auto dead = unused_port();
    ASSERT_NE(dead, 0);
    const std::string primary = "127.0.0.1:" + std::to_string(dead);
    const std::string backup = "127.0.0.1:" + std::to_string(port);
    start_miner_at(primary + "," + backup, {"-t", "1", "--pool-retries", "1", "--pool-connect-timeout", "5"});
    ASSERT_TRUE(shares_accepted(1));
    EXPECT_NE(miner_log_.find("Switching to pool 2 of 2: " + backup + " (1 failed attempt on " + primary + ")"),
              std::string::npos);
}

TEST_F(WindowsMiner, ServesTheHttpApiToThoseWithTheToken) {
    const auto port = start_bridge();
    ASSERT_NE(port, 0);
    const std::string token = "w1ne-Tok3n_not-in-any-log";
    start_miner(port, {"-t", "1", "--api-bind", "127.0.0.1:0", "--api-token", token});
    const std::string marker = "HTTP API listening on http://127.0.0.1:";
    ASSERT_TRUE(miner_->wait_for(marker, 1, kLongWait)) << miner_output();
    const std::string listening = miner_output();
    const auto api = static_cast<std::uint16_t>(std::stoi(listening.substr(listening.find(marker) + marker.size())));
    ASSERT_TRUE(shares_accepted(1));

    // Read from this side of Wine, as a dashboard on the rig would.
    auto get = [&](const std::string& path, std::optional<std::string_view> bearer) -> std::optional<test::HttpAnswer> {
        test::HttpConnection client(api);
        if (!client.send(test::http_request("GET", path, bearer))) return std::nullopt;
        return client.read_answer();
    };
    for (const char* path : {"/api/v1/summary", "/metrics", "/api/v1/health"}) {
        auto refused = get(path, std::nullopt);
        ASSERT_TRUE(refused) << path;
        EXPECT_EQ(refused->status, 401) << path;
    }
    auto summary = get("/api/v1/summary", token);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->status, 200);
    EXPECT_EQ(summary->header("Content-Type"), "application/json");
    EXPECT_NE(summary->body.find(R"("connected":true)"), std::string::npos) << summary->body;
    auto metrics = get("/metrics", token);
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
    EXPECT_NE(metrics->body.find("zelvo_pool_connected 1\n"), std::string::npos) << metrics->body;
    // Healthy once the worker's first samples are in.
    int health = 0;
    for (const auto give_up = std::chrono::steady_clock::now() + kLongWait;
         health != 200 && std::chrono::steady_clock::now() < give_up; std::this_thread::sleep_for(200ms)) {
        auto answer = get("/api/v1/health", token);
        health = answer ? answer->status : 0;
    }
    EXPECT_EQ(health, 200);
    EXPECT_EQ(miner_output().find(token), std::string::npos) << "the token is in the log";
}

// TLS through the system's TLS, against the bridge speaking TLS with certificates
// made for the test. The test CA is in no trust store of the Wine prefix, unless a
// case puts it there (TrustedRoot).
class WindowsTlsMiner : public test::WithPoolCertificates<WindowsMiner> {
protected:
    std::uint16_t start_tls_bridge(const test::CertificateFiles& files) {
        return start_bridge({"--tls-cert", files.certificate, "--tls-key", files.key});
    }

    // The test CA among the prefix's trusted roots for as long as it lives. Each test
    // program makes a CA of its own, so that no other case sees it trusted.
    class TrustedRoot {
    public:
        explicit TrustedRoot(std::string ca) : ca_(std::move(ca)) { added_ = run("add"); }
        ~TrustedRoot() {
            if (added_) run("remove");
        }
        bool added() const { return added_; }

    private:
        // The tool names the call that failed. A failure without a word is Wine's
        // own: once, in a CI run, Wine failed to start it while another case's
        // programs ran in the prefix, so such a failure is tried once more.
        bool run(const std::string& action) const {
            for (int attempt = 1;; ++attempt) {
                ChildProcess tool(
                    {ZELVO_WINE, std::string(ZELVO_WINDOWS_TEST_DIR) + "/zelvotest_trust_root.exe", action,
                     wine_path(ca_)},
                    std::vector<std::string>{"WINEDEBUG=-all", std::string("WINEPREFIX=") + ZELVO_WINEPREFIX});
                const auto status = tool.wait_exit(kLongWait);
                if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return true;
                const std::string output = tool.output();
                std::string ending = "still running after the wait";
                if (status && WIFEXITED(*status)) ending = "exit status " + std::to_string(WEXITSTATUS(*status));
                if (status && WIFSIGNALED(*status)) ending = "ended by signal " + std::to_string(WTERMSIG(*status));
                std::cerr << "zelvotest_trust_root " << action << ", attempt " << attempt << ": " << ending
                          << "; output: " << output << "\n";
                if (attempt == 2 || !status || !output.empty()) return false;
            }
        }

        std::string ca_;
        bool added_ = false;
    };
};

TEST_F(WindowsTlsMiner, MinesWithThePoolsCertificatePinned) {
    const auto port = start_tls_bridge(self_signed_);
    ASSERT_NE(port, 0);
    // By name: the name goes to the pool (SNI) and the pin alone decides.
    start_miner_at("stratum+ssl://localhost:" + std::to_string(port),
                   {"-t", "1", "--tls-fingerprint", self_signed_.fingerprint});
    ASSERT_TRUE(shares_accepted(2));
    EXPECT_EQ(miner_log_.find("Client closed with error"), std::string::npos);
}

TEST_F(WindowsTlsMiner, RefusedCertificatesAreRetriedWithTheReason) {
    const auto port = start_tls_bridge(pool_);
    ASSERT_NE(port, 0);
    const std::string by_name = "stratum+ssl://localhost:" + std::to_string(port);
    const std::string by_address = "stratum+ssl://127.0.0.1:" + std::to_string(port);
    struct Case {
        const char* name;
        std::string pool;
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {"signed by a CA the system does not trust", by_name, {},
         "Client closed with error \"TLS handshake with " + by_name +
             " failed: certificate verify failed: certificate not trusted"},
        {"pinned to another certificate", by_address, {"--tls-fingerprint", self_signed_.fingerprint},
         "Client closed with error \"TLS certificate of " + by_address + " has the SHA-256 fingerprint " +
             pool_.fingerprint + ", which is not one given with --tls-fingerprint\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"-t", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        start_miner_at(c.pool, args);
        // Refused, and tried again a second later: the miner goes on.
        EXPECT_TRUE(miner_->wait_for(c.error, 2, kLongWait));
        EXPECT_TRUE(miner_->running());
        miner_log_ = miner_output();
        EXPECT_EQ(count_of(miner_log_, "launching:"), 0u);
    }
    bridge_log_ = bridge_->output();
    EXPECT_EQ(count_of(bridge_log_, ": subscribed"), 0u) << "nothing may reach a refused pool";
}

TEST_F(WindowsTlsMiner, WithTheCaTrustedTheNameOrAddressDecides) {
    const TrustedRoot trusted(certificates_->ca_file());
    ASSERT_TRUE(trusted.added());
    const auto stranger_port = start_tls_bridge(stranger_);  // for pool.invalid only
    ASSERT_NE(stranger_port, 0);
    const std::unique_ptr<ChildProcess> stranger = std::move(bridge_);
    const auto pool_port = start_tls_bridge(pool_);  // for localhost and 127.0.0.1
    ASSERT_NE(pool_port, 0);

    struct Case {
        std::string pool;
        std::string error;  // empty: shares accepted
    };
    const std::string pool_text = "stratum+ssl://localhost:" + std::to_string(stranger_port);
    const std::string address_text = "stratum+ssl://127.0.0.1:" + std::to_string(stranger_port);
    const Case cases[] = {
        {"stratum+ssl://localhost:" + std::to_string(pool_port), ""},
        {"stratum+ssl://127.0.0.1:" + std::to_string(pool_port), ""},
        {pool_text, "TLS handshake with " + pool_text + " failed: certificate verify failed: name mismatch ("},
        {address_text, "TLS handshake with " + address_text + " failed: certificate verify failed: IP address mismatch\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pool);
        start_miner_at(c.pool, {"-t", "1"});
        EXPECT_TRUE(miner_->wait_for(c.error.empty() ? "Share accepted" : "Client closed with error \"" + c.error, 1,
                                     kLongWait));
        miner_log_ = miner_output();
    }
    EXPECT_EQ(count_of(stranger->output(), ": subscribed"), 0u);
}

TEST_F(WindowsTlsMiner, APoolThatSpeaksOnlyAnOlderTlsIsRefused) {
    // Wine's system TLS ignores the versions the miner asks for and would agree on
    // TLS 1.1: the version agreed on is checked after the handshake.
    const auto port = unused_port();
    ASSERT_NE(port, 0);
    ChildProcess old_tls({ZELVO_OPENSSL, "s_server", "-www", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                          self_signed_.certificate, "-key", self_signed_.key, "-tls1_1", "-cipher",
                          "DEFAULT@SECLEVEL=0"});
    ASSERT_TRUE(old_tls.wait_for("ACCEPT", 1, 10s)) << old_tls.output();
    const std::string pool = "stratum+ssl://127.0.0.1:" + std::to_string(port);
    start_miner_at(pool, {"-t", "1", "--tls-insecure"});
    EXPECT_TRUE(miner_->wait_for("Client closed with error \"TLS handshake with " + pool +
                                     " failed: the pool speaks TLS 1.1; zelvo-miner needs TLS 1.2 or 1.3\"",
                                 1, kLongWait));
    miner_log_ = miner_output();
}

TEST_F(WindowsTlsMiner, WithoutACheckItMinesAndWarns) {
    const auto port = start_tls_bridge(pool_);
    ASSERT_NE(port, 0);
    const std::string pool = "stratum+ssl://localhost:" + std::to_string(port);
    start_miner_at(pool, {"-t", "1", "--tls-insecure"});
    ASSERT_TRUE(shares_accepted(1));
    EXPECT_NE(miner_log_.find("The certificate of " + pool + " is not checked (--tls-insecure)"), std::string::npos);
}

}  // namespace
}  // namespace zelvo::e2e
