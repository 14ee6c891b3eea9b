// TLS in a build without OpenSSL: every call answers that it is not available.
#include "net/tls.hpp"

namespace zelvo::net {

namespace {
Error unavailable() { return Error::msg(std::string(tls_unavailable_text)); }
}  // namespace

bool tls_available() noexcept { return false; }

asio::awaitable<Result<std::unique_ptr<Stream>>> tls_connect(asio::ip::tcp::socket, PoolAddress, TlsSettings,
                                                             std::shared_ptr<AttemptControl>) {
    co_return unavailable();
}

}  // namespace zelvo::net
