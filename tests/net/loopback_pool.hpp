// One connect() against a server coroutine on 127.0.0.1, for the connection
// tests: the server takes one connection, the client (connect() with the given
// settings) writes "hello\n" and ends its sending direction when it gets a stream.
// Both run on one io_context with two threads, 10 s at most.
#pragma once

#include <functional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "common/error.hpp"
#include "net/connect.hpp"
#include "net/stream.hpp"

namespace zelvo::test {

inline constexpr std::string_view kHello = "hello\n";

class LoopbackPool {
public:
    using Server = std::function<asio::awaitable<void>(asio::ip::tcp::socket)>;

    LoopbackPool();
    std::uint16_t port() const { return port_; }

    // `address` may hold "{port}" for the server's port.
    Result<std::unique_ptr<net::Stream>> attempt(const std::string& address, net::ConnectSettings settings,
                                                 Server server);

    // What the client sends until its orderly end (or an error).
    static asio::awaitable<std::string> read_to_end(net::Stream& stream);

private:
    asio::io_context ioc_;
    asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_;
};

}  // namespace zelvo::test
