// Where a pool is: host, port and whether it speaks TLS, read from the address a
// user writes ("host", "host:port", "[::1]:port", with an optional scheme
// "stratum+tcp://", "stratum+ssl://" or its synonym "stratum+tls://").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace zelvo::net {

inline constexpr std::uint16_t kDefaultPoolPort = 5555;

struct PoolAddress {
    std::string host;  // a name or an IP address, IPv6 without brackets
    std::uint16_t port = kDefaultPoolPort;
    bool tls = false;
    // For logs: "host:port" for plain TCP, with the scheme the user wrote for TLS
    // ("stratum+ssl://host:port"); IPv6 literals in brackets.
    std::string text;

    friend bool operator==(const PoolAddress&, const PoolAddress&) = default;
};

// Any other scheme fails with "zelvo-miner takes its work from a pool bridge
// (stratum+tcp://), not <scheme>://"; an address that can never be connected to
// (no host, a bad port, an IPv6 address without brackets) fails with
// "invalid pool address '<address>': <reason>".
Result<PoolAddress> parse_pool_address(std::string_view address);

// Whether `host` is an IPv4 or IPv6 address rather than a name.
bool is_ip_literal(const std::string& host);

}  // namespace zelvo::net
