// TLS in a build without OpenSSL: every call answers that it is not available.
#include "net/tls.hpp"

namespace zelvo::net {

class TlsServerContext {};

namespace {
Error unavailable() { return Error::msg(std::string(tls_unavailable_text)); }
}  // namespace

bool tls_available() noexcept { return false; }

asio::awaitable<Result<std::unique_ptr<Stream>>> tls_connect(asio::ip::tcp::socket, PoolAddress, TlsSettings,
                                                             std::shared_ptr<AttemptControl>) {
    co_return unavailable();
}

Result<std::shared_ptr<TlsServerContext>> load_tls_server(const std::string&, const std::string&) {
    return unavailable();
}

asio::awaitable<Result<std::unique_ptr<Stream>>> tls_accept(std::shared_ptr<TlsServerContext>, asio::ip::tcp::socket) {
    co_return unavailable();
}

}  // namespace zelvo::net
