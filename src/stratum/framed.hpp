// The framed connection to the pool: a stream (plain TCP or TLS, net::Stream)
// split into a line reader and a line writer, both speaking StratumCodec.
//
//   stream ──read──▶ [read buffer 8 KiB+] ──decode──▶ FramedReader::next()
//   FramedWriter::send() ──encode──▶ [write buffer 8 KiB] ──flush──▶ stream
//
// The two halves share the stream; it closes when both are gone. One coroutine may
// read while another writes (one outstanding operation per direction); run both
// halves on one strand.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/ip/tcp.hpp>

#include "net/stream.hpp"
#include "stratum/codec.hpp"
#include "stratum/message.hpp"

namespace zelvo::stratum {

inline constexpr std::size_t kFrameBufferSize = 8 * 1024;

class FramedReader {
public:
    explicit FramedReader(std::shared_ptr<net::Stream> stream);

    // The next line, a codec error, or nullopt at the end of the stream. After an
    // error (decoding or stream) every later call reports the end of the stream.
    // Lines already buffered are returned without reading the stream.
    asio::awaitable<std::optional<DecodedLine>> next();

    // Ends a pending next() and every later read with the error operation_aborted;
    // the writing half goes on. Call on the strand that runs next().
    void cancel();

private:
    std::shared_ptr<net::Stream> stream_;
    // A signal cannot move; the reader can.
    std::unique_ptr<asio::cancellation_signal> cancel_ = std::make_unique<asio::cancellation_signal>();
    StratumCodec codec_;
    LineBuffer buffer_{kFrameBufferSize};
    bool eof_ = false;
    bool done_ = false;
    bool cancelled_ = false;
};

class FramedWriter {
public:
    explicit FramedWriter(std::shared_ptr<net::Stream> stream);

    // Encodes `line` into the write buffer; the buffer is flushed first when the line
    // would make it grow past 8 KiB. Nothing reaches the stream otherwise until
    // flush(). Returns the encode or stream error, if any.
    asio::awaitable<Result<void, StratumCodecError>> send(const StratumLine& line);

    // Writes out everything buffered. A write that the stream takes with zero bytes
    // fails as Io "failed to write frame to transport".
    asio::awaitable<Result<void, StratumCodecError>> flush();

    // Writes `bytes` as they are, after what is buffered (for a test bridge's faults).
    asio::awaitable<Result<void, StratumCodecError>> send_raw(std::string_view bytes);

    // Flushes, then ends the sending direction (TLS close_notify, then FIN).
    asio::awaitable<Result<void, StratumCodecError>> close();

    std::size_t buffered() const noexcept { return buffer_.size(); }

private:
    std::shared_ptr<net::Stream> stream_;
    StratumCodec codec_;
    LineBuffer buffer_{kFrameBufferSize};
    LineBuffer scratch_;
};

struct FramedConnection {
    FramedReader reader;
    FramedWriter writer;
};

// Splits a connected stream into its two halves.
FramedConnection split_framed(std::shared_ptr<net::Stream> stream);
// The same over a plain TCP socket.
FramedConnection split_framed(asio::ip::tcp::socket socket);

}  // namespace zelvo::stratum
