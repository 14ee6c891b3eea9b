#include "app/pool_session.hpp"

#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace zelvo::app {

namespace {

using Opened = Result<std::unique_ptr<stratum::StratumSession>>;

// One attempt and the wait for it, on one strand.
struct Attempt {
    explicit Attempt(const asio::any_io_executor& strand) : wake(strand, asio::steady_timer::time_point::max()) {}
    asio::steady_timer wake;
    std::optional<Opened> result;
    bool ended = false;      // a stop or a reload came
    bool abandoned = false;  // nobody waits for the result any more
};

asio::awaitable<void> run_attempt(std::shared_ptr<Attempt> attempt, net::PoolAddress pool, MiningSettings settings) {
    Opened opened = co_await open_session(pool, settings);
    if (attempt->abandoned) {
        if (opened) co_await opened.value()->close();
        co_return;
    }
    attempt->result = std::move(opened);
    attempt->wake.cancel();
}

}  // namespace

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

asio::awaitable<std::optional<Opened>> open_session_unless_ended(const net::PoolAddress& pool,
                                                                 const MiningSettings& settings, LoopControl& control) {
    auto strand = co_await asio::this_coro::executor;
    auto attempt = std::make_shared<Attempt>(strand);
    LoopControl::Subscriptions ending = control.on_end([attempt, strand] {
        asio::post(strand, [attempt] {
            attempt->ended = true;
            attempt->wake.cancel();
        });
    });
    asio::co_spawn(strand, run_attempt(attempt, pool, settings), asio::detached);
    while (!attempt->result && !attempt->ended) {
        co_await attempt->wake.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
    if (!attempt->result) {
        attempt->abandoned = true;
        co_return std::nullopt;
    }
    co_return std::move(attempt->result);
}

}  // namespace zelvo::app
