// Connecting to a pool over plain TCP on 127.0.0.1: the system's text for a
// refused connection (its wording differs between systems), a name resolved with
// every address tried, a name that does not resolve. Every case is
// bounded in time.
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "loopback_pool.hpp"
#include "net/tcp_stream.hpp"

namespace zelvo::net {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

TEST(Connect, ARefusedConnectionGivesTheSystemsText) {
    asio::io_context ioc;
    std::string address;
    {
        tcp::acceptor closed(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        address = "127.0.0.1:" + std::to_string(closed.local_endpoint().port());
    }
    std::optional<Result<std::unique_ptr<Stream>>> outcome;
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
            PoolAddress where = parse_pool_address(address).value();
            ConnectSettings settings;
            settings.time_limit = 5s;
            outcome.emplace(co_await connect(std::move(where), std::move(settings)));
        },
        asio::detached);
    ioc.run_for(10s);
    EXPECT_TRUE(ioc.stopped()) << "something was left running";
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error().display(), std::error_code(asio::error::connection_refused).message());
}

TEST(Connect, ANameIsResolvedAndEveryAddressTried) {
    // "localhost" may name ::1 first, where nobody listens; 127.0.0.1 follows.
    test::LoopbackPool pool;
    std::string received;
    ConnectSettings settings;
    settings.time_limit = 5s;
    auto connected = pool.attempt("localhost:{port}", settings, [&](tcp::socket socket) -> asio::awaitable<void> {
        TcpStream stream(std::move(socket));
        received = co_await test::LoopbackPool::read_to_end(stream);
    });
    ASSERT_TRUE(connected.ok()) << connected.error().display();
    EXPECT_EQ(received, test::kHello);
}

TEST(Connect, AFailedLookUpSaysWhichName) {
    asio::io_context ioc;
    std::optional<Result<std::unique_ptr<Stream>>> outcome;
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
            // The ".invalid" domain never resolves (RFC 2606).
            PoolAddress where = parse_pool_address("pool.invalid:5555").value();
            ConnectSettings settings;
            settings.time_limit = 5s;
            outcome.emplace(co_await connect(std::move(where), std::move(settings)));
        },
        asio::detached);
    ioc.run_for(10s);
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->ok());
    const std::string text = outcome->error().display();
    // A resolver without network may also run out of time.
    EXPECT_TRUE(text.starts_with("Looking up pool.invalid failed: ") ||
                text == "No connection to pool.invalid:5555 within 5 s")
        << text;
}

}  // namespace
}  // namespace zelvo::net
