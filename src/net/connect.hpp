// Opening a connection to a pool: look-up at every attempt, every address tried
// in turn, keepalive on the socket, the TLS handshake for a TLS pool, and one time
// limit over all of it.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>

#include "common/error.hpp"
#include "net/pool_address.hpp"
#include "net/socket_options.hpp"
#include "net/stream.hpp"
#include "net/time_limit.hpp"
#include "net/tls.hpp"

namespace zelvo::net {

struct ConnectSettings {
    // Look-up, connect and handshake together; zero: no limit.
    Duration time_limit{};
    KeepAlive keepalive;
    TlsSettings tls;
};

// A literal IP address is used as it is; a name is resolved, and its addresses
// are tried in the resolver's order. Fails with "Looking up <host> failed: ...",
// "could not resolve to any address", the last connection attempt's error (such
// as "Connection refused"), a TLS failure, or
// "No connection to <pool> within <limit> s".
asio::awaitable<Result<std::unique_ptr<Stream>>> connect(PoolAddress address, ConnectSettings settings);

}  // namespace zelvo::net
