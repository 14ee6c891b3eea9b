// Every worker's recent hash rate in consecutive 10-second intervals, for the
// chart of the miner's page: plain values taken from the status store's samples,
// rendered by the API.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace zelvo::status {

// The intervals lie on a grid that starts when the miner started, so that they
// stay put from one request to the next.
inline constexpr std::chrono::seconds kHistoryInterval{10};
inline constexpr std::size_t kHistoryIntervals = 90;  // 15 minutes

struct RatePoint {
    std::chrono::seconds end{0};  // since the miner started
    double hashrate = 0;          // hashes per second over the interval

    friend bool operator==(const RatePoint&, const RatePoint&) = default;
};

struct WorkerHistory {
    std::string label;
    std::vector<RatePoint> points;  // oldest first; intervals without samples left out
};

struct HistorySnapshot {
    std::chrono::seconds interval = kHistoryInterval;
    std::chrono::seconds uptime{0};
    std::vector<WorkerHistory> workers;  // in the order they were registered
};

}  // namespace zelvo::status
