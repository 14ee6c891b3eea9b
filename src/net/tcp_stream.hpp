// The plain TCP stream, and the reset every stream over TCP ends with on abort().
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
    void abort() noexcept override;
};

// Closes `socket` with a linger time of zero, which drops what it still holds
// unsent and sends a reset.
void reset_socket(asio::ip::tcp::socket& socket) noexcept;

}  // namespace zelvo::net
