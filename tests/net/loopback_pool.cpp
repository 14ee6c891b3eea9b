/*
 * Plays both ends of one connection inside the process: the constructor lets the system pick a
 * port, and attempt() puts it in the address and starts a server and a client coroutine on the
 * shared context. The client stores its result in `outcome`, which attempt() returns once two
 * threads have run the context until it is idle or time is up. An instance serves one attempt(),
 * as the client closes the acceptor at the end.
 */
#include "loopback_pool.hpp"

#include <optional>
#include <thread>
#include <tuple>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace zelvo::test {

namespace {
using namespace std::chrono_literals;
using asio::ip::tcp;
// Errors come back as the first tuple element instead of being thrown out of the coroutine.
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);
}  // namespace

LoopbackPool::LoopbackPool()
    : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), port_(acceptor_.local_endpoint().port()) {}

Result<std::unique_ptr<net::Stream>> LoopbackPool::attempt(const std::string& address, net::ConnectSettings settings,
                                                          Server server) {
    std::string text = address;
    if (const auto at = text.find("{port}"); at != std::string::npos) text.replace(at, 6, std::to_string(port()));
    std::optional<Result<std::unique_ptr<net::Stream>>> outcome;
    asio::co_spawn(
        ioc_,
        [&]() -> asio::awaitable<void> {
            auto accepted = co_await acceptor_.async_accept(kAsTuple);
            if (std::get<0>(accepted)) co_return;
            co_await server(std::move(std::get<1>(accepted)));
        },
        asio::detached);
    asio::co_spawn(
        ioc_,
        [&]() -> asio::awaitable<void> {
            net::PoolAddress where = net::parse_pool_address(text).value();
            auto connected = co_await net::connect(std::move(where), std::move(settings));
            if (connected) {
                auto written = co_await (*connected)->write_some(asio::buffer(kHello));
                EXPECT_FALSE(written.error) << written.error.message();
                (void)co_await (*connected)->shutdown_send();
            }
            outcome.emplace(std::move(connected));
            std::error_code ignored;
            // Ends an accept that is still waiting, as after a failed connect; otherwise the
            // server coroutine would keep the context busy until the time limit.
            acceptor_.close(ignored);
        },
        asio::detached);
    std::thread second([this] { ioc_.run_for(10s); });
    ioc_.run_for(10s);
    second.join();
    EXPECT_TRUE(ioc_.stopped()) << "something was left running";
    if (!outcome) return Error::msg("connect() never ended");
    return std::move(*outcome);
}

asio::awaitable<std::string> LoopbackPool::read_to_end(net::Stream& stream) {
    std::string text;
    char buffer[256];
    for (;;) {
        const net::IoResult read = co_await stream.read_some(asio::buffer(buffer), asio::cancellation_slot());
        // Comes before the error check, so bytes that arrive together with the end are kept.
        text.append(buffer, read.bytes);
        if (read.error) co_return text;
    }
}

}  // namespace zelvo::test
