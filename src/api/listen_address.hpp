// Where the API may listen: whether an address stays on this computer, and the
// bound socket the server listens on, or in words why an address cannot be used.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "common/error.hpp"

namespace zelvo::api {

// "localhost", 127.0.0.0/8 and ::1 (also as an IPv4-mapped address).
bool is_loopback(std::string_view host);

// Resolves `host` and binds a TCP socket to `port` on the first of its addresses
// that takes it (port_sharing.hpp: no other program may bind it as well); not yet
// listening. Fails with "cannot serve the API on HOST:PORT: " and the system's
// reason (address in use, not an address of this computer, unknown host name, ...).
Result<asio::ip::tcp::acceptor> bind_listener(asio::io_context& io, const std::string& host, std::uint16_t port);

}  // namespace zelvo::api
