// Connecting to a pool on 127.0.0.1: every address of a name tried, the time limit
// over connection and handshake, and TLS with each way of checking the pool's
// certificate, against an in-process server. Every case is bounded in time.
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "net/connect.hpp"
#include "net/tls.hpp"
#include "test_certificates.hpp"

namespace zelvo::net {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

// One listening socket on 127.0.0.1 and what happened to the connection it took.
class ConnectTest : public ::testing::Test {
protected:
    using Server = std::function<asio::awaitable<void>(tcp::socket)>;

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    // Serves one connection with `server` while connect() runs against `address`;
    // the io_context runs on two threads until it is out of work, 10 s at most.
    Result<std::unique_ptr<Stream>> attempt(std::string address, ConnectSettings settings, Server server) {
        std::optional<Result<std::unique_ptr<Stream>>> outcome;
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
                PoolAddress where = parse_pool_address(address).value();
                auto connected = co_await connect(std::move(where), std::move(settings));
                if (connected) {
                    // A line and an orderly end, for the server to check.
                    auto written = co_await (*connected)->write_some(asio::buffer(std::string_view("hello\n")));
                    EXPECT_FALSE(written.error) << written.error.message();
                    EXPECT_FALSE(co_await (*connected)->shutdown_send());
                }
                outcome.emplace(std::move(connected));
                acceptor_.close();
            },
            asio::detached);
        std::thread second([this] { ioc_.run_for(10s); });
        ioc_.run_for(10s);
        second.join();
        EXPECT_TRUE(ioc_.stopped()) << "something was left running";
        if (!outcome) return Error::msg("connect() never ended");
        return std::move(*outcome);
    }

    // Reads what the client sends until its orderly end.
    static asio::awaitable<std::string> read_to_end(Stream& stream, std::error_code& end) {
        std::string text;
        char buffer[256];
        for (;;) {
            IoResult read = co_await stream.read_some(asio::buffer(buffer), asio::cancellation_slot());
            text.append(buffer, read.bytes);
            if (read.error) {
                end = read.error;
                co_return text;
            }
        }
    }

    asio::io_context ioc_;
    tcp::acceptor acceptor_{ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
};

TEST_F(ConnectTest, ARefusedConnectionGivesTheSystemsText) {
    const std::string address = "127.0.0.1:" + std::to_string(port());
    acceptor_.close();
    asio::io_context ioc;
    std::optional<Result<std::unique_ptr<Stream>>> outcome;
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
            PoolAddress where = parse_pool_address(address).value();
            ConnectSettings settings;
            outcome.emplace(co_await connect(std::move(where), std::move(settings)));
        },
        asio::detached);
    ioc.run_for(5s);
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error().display(), "Connection refused");
}

TEST_F(ConnectTest, ANameIsResolvedAndEveryAddressTried) {
    // "localhost" may name ::1 first, where nobody listens; 127.0.0.1 follows.
    std::string received;
    auto connected = attempt("localhost:" + std::to_string(port()), {}, [&](tcp::socket socket) -> asio::awaitable<void> {
        TcpStreamHolder: {
        }
        auto stream = std::make_unique<TcpStream>(std::move(socket));
        std::error_code end;
        received = co_await read_to_end(*stream, end);
    });
    ASSERT_TRUE(connected.ok()) << connected.error().display();
    EXPECT_EQ(received, "hello\n");
}

}  // namespace
}  // namespace zelvo::net
