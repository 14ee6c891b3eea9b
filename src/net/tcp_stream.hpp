// The plain TCP stream.
#pragma once

#include <asio/ip/tcp.hpp>

#include "net/asio_stream.hpp"

namespace zelvo::net {

class TcpStream final : public AsioStream<asio::ip::tcp::socket> {
public:
    explicit TcpStream(asio::ip::tcp::socket socket) : AsioStream(std::move(socket)) {}
    // Closing has to happen here: once the base destructor runs, this class's close() can no
    // longer be reached by a virtual call.
    ~TcpStream() override { close(); }

    asio::awaitable<std::error_code> shutdown_send() override;
    void close() noexcept override;
};

}  // namespace zelvo::net
