// What the connection loop is given at start-up, for the whole process.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "miner/cpu_miner.hpp"
#include "net/connect.hpp"
#include "net/pool_address.hpp"
#include "stratum/session.hpp"

namespace zelvo::app {

struct MiningSettings {
    std::vector<net::PoolAddress> pools;  // the primary first; never empty
    std::string mining_address;
    std::uint16_t num_threads = 0;
    miner::ProcessorPlacement placement;  // priority and processors of those threads
    net::ConnectSettings connection;   // time limit, keepalive, TLS checks
    stratum::SessionSettings session;  // pool_timeout, and the status store the session and the miner report to
    unsigned pool_retries = 3;
    std::chrono::steady_clock::duration primary_retry{};  // zero: stay on a backup
    // At a stop, how long the pool may take to answer the shares already sent.
    std::chrono::steady_clock::duration shutdown_timeout = std::chrono::seconds(5);
};

}  // namespace zelvo::app
