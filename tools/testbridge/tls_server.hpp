// The bridge's side of TLS (--tls-cert), which the TLS tests' in-process pool uses
// too: a certificate chain and its key, and the server handshake on an accepted
// socket. Over OpenSSL (tls_server_openssl.cpp) in a build with TLS
// (ZELVO_TLS); refused otherwise (tls_server_unavailable.cpp). The miner has no
// server side of its own.
#pragma once

#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "common/error.hpp"
#include "net/stream.hpp"

namespace zelvo::testbridge {

class TlsServerContext;

// The certificate chain and its key, from PEM files.
Result<std::shared_ptr<TlsServerContext>> load_tls_server(const std::string& certificate_file,
                                                          const std::string& key_file);

// The server handshake on an accepted socket: TLS 1.2 or later.
asio::awaitable<Result<std::unique_ptr<net::Stream>>> tls_accept(std::shared_ptr<TlsServerContext> context,
                                                                 asio::ip::tcp::socket socket);

}  // namespace zelvo::testbridge
