/*
 * Opens a session in two awaited steps, connecting and then registering, and gives the caller sole
 * ownership only when both succeed. The error of the step that failed is passed on unchanged.
 */
#include "app/pool_session.hpp"

#include <utility>

namespace zelvo::app {

asio::awaitable<Result<std::unique_ptr<stratum::StratumSession>>> open_session(const net::PoolAddress& pool,
                                                                              const MiningSettings& settings) {
    // Named copies: g++ 12 destroys class-type temporaries among the arguments of a
    // coroutine call inside co_await twice.
    net::PoolAddress address = pool;
    // The settings are const and serve later attempts too, so connect is given copies that it can
    // consume.
    net::ConnectSettings connection = settings.connection;
    std::string mining_address = settings.mining_address;
    stratum::SessionSettings session_settings = settings.session;
    auto connected = co_await stratum::StratumSession::connect(std::move(address), std::move(connection),
                                                               std::move(mining_address), std::move(session_settings));
    if (!connected) co_return std::move(connected).error();
    std::unique_ptr<stratum::StratumSession> session = std::move(connected).value();
    if (auto registered = co_await session->register_client(); !registered) {
        // Closing is awaited while this frame still owns the session; the return after it destroys
        // the object.
        co_await session->close();
        co_return std::move(registered).error();
    }
    co_return session;
}

}  // namespace zelvo::app
