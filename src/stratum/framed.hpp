// The framed connection to the pool bridge: a TCP socket split into a line reader and
// a line writer, both speaking StratumCodec.
//
//   socket ──read──▶ [read buffer 8 KiB+] ──decode──▶ FramedReader::next()
//   FramedWriter::send() ──encode──▶ [write buffer 8 KiB] ──flush──▶ socket
//
// The two halves share the socket; it closes when both are gone. One coroutine may
// read while another writes (one outstanding operation per direction). When the
// io_context runs on several threads, run both halves on one strand.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "stratum/codec.hpp"
#include "stratum/message.hpp"

namespace zelvo::stratum {

inline constexpr std::size_t kFrameBufferSize = 8 * 1024;

class FramedReader {
public:
    explicit FramedReader(std::shared_ptr<asio::ip::tcp::socket> socket);

    // The next line, a codec error, or nullopt at the end of the stream. After an
    // error (decoding or socket) every later call reports the end of the stream.
    // Lines already buffered are returned without reading the socket.
    asio::awaitable<std::optional<DecodedLine>> next();

private:
    std::shared_ptr<asio::ip::tcp::socket> socket_;
    StratumCodec codec_;
    LineBuffer buffer_{kFrameBufferSize};
    bool eof_ = false;
    bool done_ = false;
};

class FramedWriter {
public:
    explicit FramedWriter(std::shared_ptr<asio::ip::tcp::socket> socket);

    // Encodes `line` into the write buffer; the buffer is flushed first when the line
    // would make it grow past 8 KiB. Nothing reaches the socket otherwise until
    // flush(). Returns the encode or socket error, if any.
    asio::awaitable<std::optional<StratumCodecError>> send(const StratumLine& line);

    // Writes out everything buffered. A write that the socket takes with zero bytes
    // fails as Io "failed to write frame to transport".
    asio::awaitable<std::optional<StratumCodecError>> flush();

    // Flushes, then shuts down the sending direction of the socket.
    asio::awaitable<std::optional<StratumCodecError>> close();

    std::size_t buffered() const noexcept { return buffer_.size(); }

private:
    std::shared_ptr<asio::ip::tcp::socket> socket_;
    StratumCodec codec_;
    LineBuffer buffer_{kFrameBufferSize};
    LineBuffer scratch_;
};

struct FramedConnection {
    FramedReader reader;
    FramedWriter writer;
};

// Takes over a connected socket and splits it into its two halves.
FramedConnection split_framed(asio::ip::tcp::socket socket);

}  // namespace zelvo::stratum
