// The server side of TLS in a build whose TLS is the client's only (Windows,
// through the system's TLS): the bundled pool bridge is not built there.
#include "net/tls.hpp"

namespace zelvo::net {

class TlsServerContext {};

namespace {
Error no_server() { return Error::msg("a TLS server (the pool side) is not available in this build of zelvo-miner"); }
}  // namespace

Result<std::shared_ptr<TlsServerContext>> load_tls_server(const std::string&, const std::string&) {
    return no_server();
}

asio::awaitable<Result<std::unique_ptr<Stream>>> tls_accept(std::shared_ptr<TlsServerContext>, asio::ip::tcp::socket) {
    co_return no_server();
}

}  // namespace zelvo::net
