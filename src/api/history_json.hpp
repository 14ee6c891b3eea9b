// GET /api/v1/history: every worker's hash rate over the last 15 minutes in
// 10-second intervals, for the chart of the miner's page.
//
//   {"interval_s":10,"uptime_s":125,
//    "workers":[{"label":"cpu","points":[[20,3500000.0],[30,3612000.5],...]}]}
//
// A point is [end, rate]: when its interval ended, in seconds since the miner
// started (the scale of uptime_s, so end - uptime_s is how long ago), and the
// hashes per second over it to two decimals. Oldest first; an interval with no
// samples (before the worker existed) has no point.
#pragma once

#include <string>

#include "status/history.hpp"

namespace zelvo::api {

std::string history_json(const status::HistorySnapshot& history);

}  // namespace zelvo::api
