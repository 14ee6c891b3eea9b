// The bridge's side of TLS in a build without OpenSSL: refused.
#include "tls_server.hpp"

namespace zelvo::testbridge {

class TlsServerContext {};

namespace {
Error no_server() { return Error::msg("TLS (--tls-cert) is not available in this build (built without OpenSSL)"); }
}  // namespace

Result<std::shared_ptr<TlsServerContext>> load_tls_server(const std::string&, const std::string&) {
    return no_server();
}

asio::awaitable<Result<std::unique_ptr<net::Stream>>> tls_accept(std::shared_ptr<TlsServerContext>,
                                                                 asio::ip::tcp::socket) {
    co_return no_server();
}

}  // namespace zelvo::testbridge
