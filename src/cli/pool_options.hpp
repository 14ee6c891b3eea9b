// The pool options of MinerOptions, checked and turned into what the connection
// loop works with: the pool addresses, the connection settings and the failover
// rule. Every problem is a start-up error.
#pragma once

#include <chrono>
#include <vector>

#include "cli/miner_options.hpp"
#include "common/error.hpp"
#include "net/connect.hpp"
#include "net/pool_address.hpp"

namespace zelvo::cli {

struct PoolOptions {
    std::vector<net::PoolAddress> pools;  // the primary first
    net::ConnectSettings connection;
    std::chrono::seconds pool_timeout{};   // 0: no limit
    unsigned retries = 3;
    std::chrono::seconds primary_retry{};  // 0: stay on a backup
};

// Fails with the address's own error (the scheme message among them),
// "Invalid value for tls-fingerprint: ...", "--tls-fingerprint and --tls-insecure
// exclude each other", or, in a build without TLS, the text that says so.
Result<PoolOptions> pool_options(const MinerOptions& options);

}  // namespace zelvo::cli
