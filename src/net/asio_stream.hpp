// Reading and writing are the same calls on every Asio stream (a TCP socket, an
// SSL stream over one); the kinds of stream differ only in how they end, which
// each defines itself (shutdown_send, close).
#pragma once

#include <tuple>
#include <utility>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "net/stream.hpp"

namespace zelvo::net {

template <class Next>
class AsioStream : public Stream {
public:
    asio::awaitable<IoResult> read_some(asio::mutable_buffer buffer, asio::cancellation_slot cancel) override {
        auto done = co_await stream_.async_read_some(
            buffer, asio::bind_cancellation_slot(cancel, asio::experimental::as_tuple(asio::use_awaitable)));
        co_return IoResult{std::get<0>(done), std::get<1>(done)};
    }

    asio::awaitable<IoResult> write_some(asio::const_buffer buffer) override {
        auto done = co_await stream_.async_write_some(buffer, asio::experimental::as_tuple(asio::use_awaitable));
        co_return IoResult{std::get<0>(done), std::get<1>(done)};
    }

protected:
    explicit AsioStream(Next stream) : stream_(std::move(stream)) {}

    Next stream_;
};

}  // namespace zelvo::net
