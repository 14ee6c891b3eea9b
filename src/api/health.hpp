// Whether the miner is doing its job, for a watchdog's liveness probe: a pool
// connection is up, the pool sent a job within its time limit, and every worker
// hashed within the last minute (a device whose self-check failed is named as
// such).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "status/snapshot.hpp"

namespace zelvo::api {

// How long a worker may go without a hash.
inline constexpr std::chrono::seconds kWorkerTimeLimit{60};

struct Health {
    std::vector<std::string> problems;  // empty: healthy
    bool healthy() const { return problems.empty(); }
};

// Before its first job a connection counts from the last job of an earlier one,
// and the first connection from when it was made.
Health assess_health(const status::StatusSnapshot& snapshot, std::chrono::seconds pool_time_limit);

}  // namespace zelvo::api

namespace zelvo::api {

// {"status":"ok"}, or {"status":"unavailable","reason":"..."} with every problem,
// separated by "; ".
std::string health_json(const Health& health);

}  // namespace zelvo::api
