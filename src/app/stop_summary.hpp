// The last lines of a clean stop: how long the miner ran, what it hashed, and what
// became of every share it found, from the totals of the whole process.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "status/snapshot.hpp"

namespace zelvo::app {

// "3 h 02 min 05 s", "2 min 00 s", "7 s".
std::string duration_text(std::chrono::seconds duration);

// "Ran for 2 min 03 s: 1230000000 hashes, 10.00 Mhash/s on average", then
// "Shares: found 12, accepted 10, stale 1, duplicate 0, low difficulty 0, rejected 0, lost 1".
std::vector<std::string> stop_summary(const status::StatusSnapshot& snapshot);

}  // namespace zelvo::app
