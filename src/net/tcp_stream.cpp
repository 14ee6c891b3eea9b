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

void TcpStream::abort() noexcept { reset_socket(stream_); }

void reset_socket(asio::ip::tcp::socket& socket) noexcept {
    std::error_code ignored;
    if (socket.is_open()) socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
}

}  // namespace zelvo::net
