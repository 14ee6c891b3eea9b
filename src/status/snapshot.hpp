// What the miner is doing, as one consistent picture taken from the status store:
// the pool connection, the hash rate of every worker, the fate of the shares and
// how long the pool takes to answer, what each device's self-check found and the
// faults of its results. Plain values, rendered by the API.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "status/device_state.hpp"

namespace zelvo::status {

using Age = std::chrono::milliseconds;

struct PoolStatus {
    std::string address;  // host:port, the one in use (or last tried)
    bool tls = false;
    bool connected = false;
    // The rest describes the current connection; nothing while disconnected.
    std::optional<std::chrono::system_clock::time_point> connected_since;
    std::optional<Age> since_connected;
    std::optional<double> difficulty;    // the last one the pool set
    std::optional<std::string> job_id;   // the last job the pool sent
    std::optional<Age> since_last_job;
    std::optional<Age> since_last_message;
    // The last job of any connection, this one or an earlier one: how long the
    // miner has had no fresh work, across reconnections. Nothing before the first.
    std::optional<Age> since_any_job;
};

struct WorkerStatus {
    std::string label;  // "cpu" for the processor threads, else the device's label
    std::uint64_t hashes = 0;  // since the miner started
    double hashrate_10s = 0;   // hashes per second
    double hashrate_60s = 0;
    double hashrate_15m = 0;
    std::optional<Age> since_last_hash;  // nothing before its first hash
    // Devices only (nothing for the processor threads): see device_state.hpp.
    std::optional<SelfCheck> self_check = std::nullopt;
    std::uint64_t hardware_errors = 0;
    std::uint64_t shares_beyond_buffer = 0;
};

struct ShareTotals {
    std::uint64_t found = 0;  // handed to a connection for submission
    std::uint64_t accepted = 0;
    std::uint64_t stale = 0;
    std::uint64_t duplicate = 0;
    std::uint64_t low_difficulty = 0;
    std::uint64_t rejected = 0;  // refused for any other reason
    std::uint64_t lost = 0;      // still unanswered when their connection ended

    friend bool operator==(const ShareTotals&, const ShareTotals&) = default;
};

// From submitting a share to the pool's answer, over all answered shares.
struct LatencyStatus {
    std::uint64_t answers = 0;
    double total_ms = 0;
    std::optional<double> last_ms;

    std::optional<double> average_ms() const {
        if (answers == 0) return std::nullopt;
        return total_ms / static_cast<double>(answers);
    }
};

struct StatusSnapshot {
    std::string version;
    std::chrono::seconds uptime{0};
    PoolStatus pool;
    double hashrate_10s = 0;  // all workers together
    double hashrate_60s = 0;
    double hashrate_15m = 0;
    std::vector<WorkerStatus> workers;  // in the order they were registered
    ShareTotals shares;
    LatencyStatus latency;
};

}  // namespace zelvo::status
