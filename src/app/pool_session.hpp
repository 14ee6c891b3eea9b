// Opening a session with one pool: connect, then queue the opening requests.
#pragma once

#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "app/loop_control.hpp"
#include "app/mining_settings.hpp"
#include "common/error.hpp"
#include "net/pool_address.hpp"
#include "stratum/session.hpp"

namespace zelvo::app {

// A registration that fails (the writer already gone) closes the connection
// before the error is returned.
asio::awaitable<Result<std::unique_ptr<stratum::StratumSession>>> open_session(const net::PoolAddress& pool,
                                                                              const MiningSettings& settings);

// The same, left at once when a stop or a reload comes meanwhile (nullopt then):
// the attempt goes on alone with copies of what it needs, and closes in order
// the session it may still open.
asio::awaitable<std::optional<Result<std::unique_ptr<stratum::StratumSession>>>> open_session_unless_ended(
    const net::PoolAddress& pool, const MiningSettings& settings, LoopControl& control);

}  // namespace zelvo::app
