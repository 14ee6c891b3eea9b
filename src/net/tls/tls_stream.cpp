#include "net/tls/tls_stream.hpp"

#include <tuple>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "net/tcp_stream.hpp"

namespace zelvo::net {

asio::awaitable<std::error_code> TlsStream::shutdown_send() {
    // OpenSSL's shutdown sends close_notify and then waits for the peer's, which a
    // peer that is going away may never send. Marked as received already, it only
    // sends ours; the FIN follows.
    SSL_set_shutdown(stream_.native_handle(), SSL_get_shutdown(stream_.native_handle()) | SSL_RECEIVED_SHUTDOWN);
    std::error_code ec = std::get<0>(co_await stream_.async_shutdown(asio::experimental::as_tuple(asio::use_awaitable)));
    std::error_code fin;
    stream_.next_layer().shutdown(asio::ip::tcp::socket::shutdown_send, fin);
    co_return ec ? ec : fin;
}

void TlsStream::close() noexcept {
    std::error_code ignored;
    stream_.next_layer().close(ignored);
}

void TlsStream::abort() noexcept { reset_socket(stream_.next_layer()); }

std::string tls_failure_reason(SslSocket& stream, const std::error_code& ec, bool certificate_checked) {
    const long verified = SSL_get_verify_result(stream.native_handle());
    if (certificate_checked && verified != X509_V_OK)
        return std::string("certificate verify failed: ") + X509_verify_cert_error_string(verified);
    if (ec == asio::ssl::error::stream_truncated) return "the peer closed the connection during the handshake";
    return ec.message();
}

}  // namespace zelvo::net
