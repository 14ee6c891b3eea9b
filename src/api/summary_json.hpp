// GET /api/v1/summary: the snapshot as one JSON object.
//
//   {"version", "uptime_s",
//    "pool": {"address", "tls", "connected", "connected_since", "difficulty", "job_id"},
//    "hashrate": {"total_10s", "total_60s", "total_15m"},
//    "workers": [{"label", "hashrate_10s", "hashrate_60s"}],
//    "shares": {"found", "accepted", "stale", "duplicate", "low_difficulty", "rejected", "lost"},
//    "latency_ms": {"last", "average"}}
//
// Rates in hashes per second to two decimals, latencies in milliseconds to three;
// what is not known (no connection, no answer yet) is null; connected_since is
// RFC 3339 UTC to the second.
#pragma once

#include <string>

#include "status/snapshot.hpp"

namespace zelvo::api {

std::string summary_json(const status::StatusSnapshot& snapshot);

}  // namespace zelvo::api
