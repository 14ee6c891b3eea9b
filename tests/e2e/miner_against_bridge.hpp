// The real zelvo_miner against the real zelvo_testbridge on 127.0.0.1: the fixture
// that starts both (bridges on ports of the kernel's choice; several for
// failover) and shows their output when a test fails, bounded waits on their
// output, and the bridge's record of its connections, from which the tests
// measure pauses between connections as the pool sees them. Every program is
// killed on every path.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.hpp"
#include "support/text_search.hpp"
#include "support/unused_port.hpp"

namespace zelvo::e2e {

using test::ChildProcess;
using test::Clock;
using test::contains;
using test::count_of;
using test::lines_with;
using test::unused_port;
using namespace std::chrono_literals;

inline const std::string kBinDir = ZELVO_BIN_DIR;
inline const std::string kMiningAddress = "zelvomine1qe2etestaddress";

// About one hash in 2^18 is a share: several per second on one thread, and still
// about one a second when the machine is busy and the portable path is in use.
inline const std::string kTestDifficulty = "0.00006103515625";

inline constexpr auto kLongWait = 20s;

// The status of a process that ended by itself (a wait status in), or -1.
int exit_status(const std::optional<int>& wait_status);

// The moment `text` has appeared `count` times, or nothing after the timeout.
std::optional<Clock::time_point> time_of(const ChildProcess& process, std::string_view text, std::size_t count,
                                         std::chrono::milliseconds timeout = kLongWait);

// Position of the `nth` (1-based) occurrence of `text`, or npos.
std::size_t position_of(const std::string& haystack, std::string_view text, std::size_t nth = 1);

// Polls `done` every 100 ms until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = kLongWait);

// The port the miner logged for its HTTP API on 127.0.0.1, 0 when it did not.
std::uint16_t api_port(const ChildProcess& miner);

// One connection as the bridge reports it; times in seconds since the bridge started.
struct BridgeConnection {
    unsigned number = 0;
    double opened = 0;
    unsigned open_at_once = 0;  // connections open right after this one opened
    std::optional<double> closed;
    std::string why;  // the bridge's reason for the close
};
std::vector<BridgeConnection> connections_of(const std::string& bridge_output);

// Every connection but the last was closed, and the next one opened at least
// 0.9 s after that (the miner's one-second pause, seen from the pool); never two
// at once. At least `count` connections.
void expect_clean_reconnects(const std::string& bridge_output, std::size_t count);

// A bridge program and the port it listens on.
struct BridgeProcess {
    std::unique_ptr<ChildProcess> process;
    std::uint16_t port = 0;  // 0: it did not start
};

// `args` as zelvo_testbridge takes them; "--port 0" and the test difficulty unless given.
BridgeProcess launch_bridge(std::vector<std::string> args = {});

class MinerAgainstBridge : public ::testing::Test {
protected:
    // Starts the bridge and returns its port, 0 on failure.
    std::uint16_t start_bridge(std::vector<std::string> args = {});
    // Starts another bridge (a second pool) and returns it; its port goes to `port`, 0 on failure.
    ChildProcess& start_another_bridge(std::vector<std::string> args, std::uint16_t& port);

    // `extra`: more of the miner's options.
    void start_miner(std::uint16_t port, int threads = 1, const std::vector<std::string>& extra = {});
    // "-a <test address>" and `args`; `env` as ChildProcess takes it.
    void start_miner_with(std::vector<std::string> args, std::vector<std::string> env = {});

    // Kills the miner and keeps what it wrote.
    void stop_miner();

    std::string bridge_output() const { return bridge_ ? bridge_->output() : std::string(); }
    std::string miner_output() const { return miner_ ? miner_->output() : miner_log_; }

    // The verdicts of all shares the bridge judged, in order.
    std::vector<std::string> share_lines() const { return lines_with(bridge_output(), ": share job "); }

    void TearDown() override;

    // The miner goes first: members are destroyed in reverse order.
    std::unique_ptr<ChildProcess> bridge_;
    std::vector<std::unique_ptr<ChildProcess>> more_bridges_;
    std::unique_ptr<ChildProcess> miner_;
    std::string miner_log_;
};

}  // namespace zelvo::e2e
