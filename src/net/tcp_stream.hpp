// The plain TCP stream.
#pragma once

#include <asio/ip/tcp.hpp>

#include "net/stream.hpp"

namespace zelvo::net {

class TcpStream final : public Stream {
public:
    explicit TcpStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
    ~TcpStream() override { close(); }

    asio::awaitable<IoResult> read_some(asio::mutable_buffer buffer, asio::cancellation_slot cancel) override;
    asio::awaitable<IoResult> write_some(asio::const_buffer buffer) override;
    asio::awaitable<std::error_code> shutdown_send() override;
    void close() noexcept override;

private:
    asio::ip::tcp::socket socket_;
};

}  // namespace zelvo::net
