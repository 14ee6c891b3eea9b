// The framed reader and writer over the two directions of one TCP socket.
#include "stratum/framed.hpp"

#include <utility>

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace zelvo::stratum {

namespace {
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);
// A read asks for at least this much free space, so that a buffer whose tail is
// nearly full does not read a few bytes at a time.
constexpr std::size_t kMinReadSpace = 4096;
}  // namespace

FramedReader::FramedReader(std::shared_ptr<asio::ip::tcp::socket> socket) : socket_(std::move(socket)) {}

asio::awaitable<std::optional<DecodedLine>> FramedReader::next() {
    if (done_) co_return std::nullopt;
    for (;;) {
        std::optional<DecodedLine> item = eof_ ? codec_.decode_eof(buffer_) : codec_.decode(buffer_);
        if (item) {
            if (std::holds_alternative<StratumCodecError>(*item)) done_ = true;
            co_return item;
        }
        if (eof_) {
            done_ = true;
            co_return std::nullopt;
        }
        auto space = buffer_.prepare(kMinReadSpace);
        auto [ec, n] = co_await socket_->async_read_some(asio::buffer(space.data(), space.size()), kAsTuple);
        if (ec == asio::error::eof || (!ec && n == 0)) {
            eof_ = true;
            continue;
        }
        if (ec) {
            done_ = true;
            co_return DecodedLine{StratumCodecError(ec)};
        }
        buffer_.commit(n);
    }
}

FramedWriter::FramedWriter(std::shared_ptr<asio::ip::tcp::socket> socket) : socket_(std::move(socket)) {}

asio::awaitable<std::optional<StratumCodecError>> FramedWriter::send(const StratumLine& line) {
    scratch_.clear();
    if (auto failed = codec_.encode(line, scratch_)) co_return failed;
    if (!buffer_.empty() && buffer_.size() + scratch_.size() > kFrameBufferSize) {
        if (auto failed = co_await flush()) co_return failed;
    }
    buffer_.append(scratch_.view());
    co_return std::nullopt;
}

asio::awaitable<std::optional<StratumCodecError>> FramedWriter::flush() {
    while (!buffer_.empty()) {
        auto [ec, n] = co_await socket_->async_write_some(asio::buffer(buffer_.data(), buffer_.size()), kAsTuple);
        if (ec) co_return StratumCodecError(ec);
        if (n == 0) co_return StratumCodecError(write_zero_error());
        buffer_.consume(n);
    }
    co_return std::nullopt;
}

asio::awaitable<std::optional<StratumCodecError>> FramedWriter::close() {
    if (auto failed = co_await flush()) co_return failed;
    std::error_code ec;
    socket_->shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    if (ec) co_return StratumCodecError(ec);
    co_return std::nullopt;
}

FramedConnection split_framed(asio::ip::tcp::socket socket) {
    auto shared = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
    return FramedConnection{FramedReader(shared), FramedWriter(shared)};
}

}  // namespace zelvo::stratum
