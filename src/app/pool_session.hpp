// Opening a session with one pool: connect, then queue the opening requests.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>

#include "app/mining_settings.hpp"
#include "common/error.hpp"
#include "net/pool_address.hpp"
#include "stratum/session.hpp"

namespace zelvo::app {

// A registration that fails (the writer already gone) closes the connection
// before the error is returned.
asio::awaitable<Result<std::unique_ptr<stratum::StratumSession>>> open_session(const net::PoolAddress& pool,
                                                                              const MiningSettings& settings);

}  // namespace zelvo::app
