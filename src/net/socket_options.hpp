// Socket options that differ between platforms. Each platform has its own source
// file (chosen in CMakeLists.txt); this interface stays the same everywhere.
#pragma once

#include <chrono>
#include <system_error>

#include <asio/ip/tcp.hpp>

namespace zelvo::net {

// TCP keepalive: after `idle` without traffic the system probes the peer every
// `interval`, and gives the connection up after `probes` probes go unanswered,
// so that a connection that died without a FIN ends in about 90 s by default.
struct KeepAlive {
    std::chrono::seconds idle{60};
    std::chrono::seconds interval{10};
    int probes = 3;
};

std::error_code enable_keepalive(asio::ip::tcp::socket& socket, const KeepAlive& keepalive);

}  // namespace zelvo::net
