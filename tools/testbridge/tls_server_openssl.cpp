// The bridge's side of TLS over OpenSSL, with the miner's TLS stream.
#include "tls_server.hpp"

#include <tuple>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "net/tls/tls_stream.hpp"

namespace zelvo::testbridge {

// Loads a certificate and key into one OpenSSL server context, then uses it to turn accepted
// sockets into encrypted streams. load_tls_server must succeed first; its shared result serves any
// number of tls_accept calls. Both report failures as an Error value.
class TlsServerContext {
public:
    std::shared_ptr<asio::ssl::context> context =
        std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
};

Result<std::shared_ptr<TlsServerContext>> load_tls_server(const std::string& certificate_file,
                                                          const std::string& key_file) {
    auto server = std::make_shared<TlsServerContext>();
    SSL_CTX_set_min_proto_version(server->context->native_handle(), TLS1_2_VERSION);
    std::error_code ec;
    server->context->use_certificate_chain_file(certificate_file, ec);
    if (ec) return Error::msg(fmt::format("cannot load the certificate {}: {}", certificate_file, ec.message()));
    // Loaded after the certificate, so OpenSSL compares the two and a key that doesn't belong to
    // it fails here, not at the first handshake.
    server->context->use_private_key_file(key_file, asio::ssl::context::pem, ec);
    if (ec) return Error::msg(fmt::format("cannot load the key {}: {}", key_file, ec.message()));
    return server;
}

asio::awaitable<Result<std::unique_ptr<net::Stream>>> tls_accept(std::shared_ptr<TlsServerContext> server,
                                                                 asio::ip::tcp::socket socket) {
    net::SslSocket stream(std::move(socket), *server->context);
    // as_tuple delivers the error as a value instead of an exception. On failure the local stream,
    // which owns the socket, closes it when the coroutine ends.
    const std::error_code ec = std::get<0>(co_await stream.async_handshake(
        asio::ssl::stream_base::server, asio::experimental::as_tuple(asio::use_awaitable)));
    if (ec) co_return Error::msg("TLS handshake failed: " + net::tls_failure_reason(stream, ec, false));
    co_return std::unique_ptr<net::Stream>(std::make_unique<net::TlsStream>(server->context, std::move(stream)));
}

}  // namespace zelvo::testbridge
