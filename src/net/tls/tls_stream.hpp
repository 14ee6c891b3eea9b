// The TLS stream over OpenSSL (asio::ssl), for the client and the server side.
// Only the files in this folder see OpenSSL.
#pragma once

#include <memory>
#include <string>

#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>

#include "net/asio_stream.hpp"

namespace zelvo::net {

using SslSocket = asio::ssl::stream<asio::ip::tcp::socket>;

class TlsStream final : public AsioStream<SslSocket> {
public:
    // `context` is kept for as long as the stream lives.
    TlsStream(std::shared_ptr<asio::ssl::context> context, SslSocket stream)
        : AsioStream(std::move(stream)), context_(std::move(context)) {}
    ~TlsStream() override { close(); }

    asio::awaitable<std::error_code> shutdown_send() override;
    void close() noexcept override;
    void abort() noexcept override;

private:
    // Goes before the stream (a member of the base); OpenSSL's SSL object holds a
    // reference of its own to the context, so that order is safe.
    std::shared_ptr<asio::ssl::context> context_;
};

// The reason OpenSSL gives for a failed handshake, with the certificate check's own
// reason when that is what failed ("certificate verify failed: Hostname mismatch")
// and the certificate was checked.
std::string tls_failure_reason(SslSocket& stream, const std::error_code& ec, bool certificate_checked);

}  // namespace zelvo::net
