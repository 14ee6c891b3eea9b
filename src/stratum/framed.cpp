// The framed reader and writer over the two directions of one stream.
#include "stratum/framed.hpp"

#include <utility>

#include <asio/buffer.hpp>
#include <asio/error.hpp>

#include "net/tcp_stream.hpp"

namespace zelvo::stratum {

namespace {
// A read asks for at least this much free space, so that a buffer whose tail is
// nearly full does not read a few bytes at a time.
constexpr std::size_t kMinReadSpace = 4096;
}  // namespace

FramedReader::FramedReader(std::shared_ptr<net::Stream> stream) : stream_(std::move(stream)) {}

asio::awaitable<std::optional<DecodedLine>> FramedReader::next() {
    if (done_) co_return std::nullopt;
    for (;;) {
        std::optional<DecodedLine> item = eof_ ? codec_.decode_eof(buffer_) : codec_.decode(buffer_);
        if (item) {
            if (!item->ok()) done_ = true;
            co_return item;
        }
        if (eof_) {
            done_ = true;
            co_return std::nullopt;
        }
        // Checked before every read: a cancel() between two reads finds no read to end.
        if (cancelled_) {
            done_ = true;
            co_return DecodedLine{StratumCodecError(asio::error::operation_aborted)};
        }
        auto space = buffer_.prepare(kMinReadSpace);
        const net::IoResult read = co_await stream_->read_some(asio::buffer(space.data(), space.size()), cancel_->slot());
        if (read.error == asio::error::eof || (!read.error && read.bytes == 0)) {
            eof_ = true;
            continue;
        }
        if (read.error) {
            done_ = true;
            co_return DecodedLine{StratumCodecError(read.error)};
        }
        buffer_.commit(read.bytes);
    }
}

void FramedReader::cancel() {
    // The signal reaches only a read that is pending now; the flag stops later ones. Lines already
    // buffered still come out before the error.
    cancelled_ = true;
    cancel_->emit(asio::cancellation_type::terminal);
}

FramedWriter::FramedWriter(std::shared_ptr<net::Stream> stream) : stream_(std::move(stream)) {}

asio::awaitable<Result<void, StratumCodecError>> FramedWriter::send(const StratumLine& line) {
    scratch_.clear();
    if (auto encoded = codec_.encode(line, scratch_); !encoded) co_return encoded;
    if (!buffer_.empty() && buffer_.size() + scratch_.size() > kFrameBufferSize) {
        if (auto flushed = co_await flush(); !flushed) co_return flushed;
    }
    buffer_.append(scratch_.view());
    co_return Result<void, StratumCodecError>{};
}

asio::awaitable<Result<void, StratumCodecError>> FramedWriter::flush() {
    while (!buffer_.empty()) {
        const net::IoResult written = co_await stream_->write_some(asio::buffer(buffer_.data(), buffer_.size()));
        if (written.error) co_return StratumCodecError(written.error);
        if (written.bytes == 0) co_return StratumCodecError(write_zero_error());
        buffer_.consume(written.bytes);
    }
    co_return Result<void, StratumCodecError>{};
}

asio::awaitable<Result<void, StratumCodecError>> FramedWriter::send_raw(std::string_view bytes) {
    if (auto flushed = co_await flush(); !flushed) co_return flushed;
    buffer_.append(bytes);
    co_return co_await flush();
}

asio::awaitable<Result<void, StratumCodecError>> FramedWriter::close() {
    if (auto flushed = co_await flush(); !flushed) co_return flushed;
    if (const std::error_code ec = co_await stream_->shutdown_send()) co_return StratumCodecError(ec);
    co_return Result<void, StratumCodecError>{};
}

FramedConnection split_framed(std::shared_ptr<net::Stream> stream) {
    return FramedConnection{FramedReader(stream), FramedWriter(stream)};
}

FramedConnection split_framed(asio::ip::tcp::socket socket) {
    return split_framed(std::make_shared<net::TcpStream>(std::move(socket)));
}

}  // namespace zelvo::stratum
