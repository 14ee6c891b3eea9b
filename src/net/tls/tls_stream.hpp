// The TLS stream over OpenSSL (asio::ssl), for the client and the server side.
// Only the files in this folder see OpenSSL.
#pragma once

#include <memory>
#include <string>

#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>

#include "net/stream.hpp"

namespace zelvo::net {

using SslSocket = asio::ssl::stream<asio::ip::tcp::socket>;

class TlsStream final : public Stream {
public:
    // `context` is kept for as long as the stream lives.
    TlsStream(std::shared_ptr<asio::ssl::context> context, SslSocket stream)
        : context_(std::move(context)), stream_(std::move(stream)) {}
    ~TlsStream() override { close(); }

    asio::awaitable<IoResult> read_some(asio::mutable_buffer buffer, asio::cancellation_slot cancel) override;
    asio::awaitable<IoResult> write_some(asio::const_buffer buffer) override;
    asio::awaitable<std::error_code> shutdown_send() override;
    void close() noexcept override;

private:
    std::shared_ptr<asio::ssl::context> context_;
    SslSocket stream_;
};

// The reason OpenSSL gives for a failed handshake, with the certificate check's own
// reason when that is what failed ("certificate verify failed: Hostname mismatch")
// and the certificate was checked.
std::string tls_failure_reason(SslSocket& stream, const std::error_code& ec, bool certificate_checked);

}  // namespace zelvo::net
