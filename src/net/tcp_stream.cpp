#include "net/tcp_stream.hpp"

#include <tuple>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace zelvo::net {

namespace {
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);
}  // namespace

asio::awaitable<IoResult> TcpStream::read_some(asio::mutable_buffer buffer, asio::cancellation_slot cancel) {
    auto done = co_await socket_.async_read_some(buffer, asio::bind_cancellation_slot(cancel, kAsTuple));
    co_return IoResult{std::get<0>(done), std::get<1>(done)};
}

asio::awaitable<IoResult> TcpStream::write_some(asio::const_buffer buffer) {
    auto done = co_await socket_.async_write_some(buffer, kAsTuple);
    co_return IoResult{std::get<0>(done), std::get<1>(done)};
}

asio::awaitable<std::error_code> TcpStream::shutdown_send() {
    std::error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    co_return ec;
}

void TcpStream::close() noexcept {
    std::error_code ignored;
    socket_.close(ignored);
}

}  // namespace zelvo::net
