// Who else may bind the API's port while the miner listens on it: nobody. Set on
// the listening socket before it is bound (one source per platform).
//   POSIX:   SO_REUSEADDR, so that a restarted miner gets its port back while the
//            old connections wait out TIME_WAIT; never SO_REUSEPORT, with which a
//            second program could bind the same port and take part of its requests.
//   Windows: SO_EXCLUSIVEADDRUSE and not SO_REUSEADDR (what Asio's reuse_address
//            sets): there SO_REUSEADDR lets a second socket bind a port that is in
//            use and steal its connections, and a port whose old connections wait
//            in TIME_WAIT can be bound again without it.
#pragma once

#include <system_error>

#include <asio/ip/tcp.hpp>

namespace zelvo::api {

std::error_code keep_port_to_ourselves(asio::ip::tcp::acceptor& acceptor);

}  // namespace zelvo::api
