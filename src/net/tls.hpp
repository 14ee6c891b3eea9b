// TLS for pool connections, the miner's side (the client). The implementation over
// OpenSSL lives in tls/openssl_client.cpp; a Windows build without OpenSSL has the
// client over the system's TLS (tls/schannel_*.cpp); any other build without
// OpenSSL compiles tls/unavailable.cpp, which answers every call with
// tls_unavailable_text. CMake chooses (ZELVO_TLS); nothing else changes. The
// server side is the bundled bridge's (tools/testbridge/tls_server.hpp).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "common/error.hpp"
#include "net/fingerprint.hpp"
#include "net/pool_address.hpp"
#include "net/stream.hpp"
#include "net/time_limit.hpp"

namespace zelvo::net {

inline constexpr std::string_view tls_unavailable_text =
    "TLS (stratum+ssl://) is not available in this build of zelvo-miner (built without OpenSSL)";

// How a pool's certificate is checked. By default: against the system's trust
// store (with OpenSSL, SSL_CERT_FILE and SSL_CERT_DIR honoured; on Windows the
// system's trusted roots), host name included.
struct TlsSettings {
    // Pins instead of the trust store: the certificate must have one of these.
    std::vector<Fingerprint> fingerprints;
    // No check at all.
    bool insecure = false;
};

bool tls_available() noexcept;

// The client handshake on a connected socket: TLS 1.2 or 1.3, SNI set to the
// host name, the certificate checked as `settings` says. An abort through
// `control` ends it with operation_aborted. Failures read
// "TLS handshake with <pool> failed: <reason>" with the TLS library's reason, or
// name the fingerprint that did not match.
asio::awaitable<Result<std::unique_ptr<Stream>>> tls_connect(asio::ip::tcp::socket socket, PoolAddress address,
                                                             TlsSettings settings,
                                                             std::shared_ptr<AttemptControl> control);

}  // namespace zelvo::net
