/*
 * Ends a plain TCP connection: the sending half alone, reporting errors, or the whole socket,
 * ignoring them.
 */
#include "net/tcp_stream.hpp"

namespace zelvo::net {

asio::awaitable<std::error_code> TcpStream::shutdown_send() {
    std::error_code ec;
    stream_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    co_return ec;
}

void TcpStream::close() noexcept {
    std::error_code ignored;
    stream_.close(ignored);
}

}  // namespace zelvo::net
