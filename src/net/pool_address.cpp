/*
 * Turns the address a user writes into host, port, TLS flag and a text for logs. The parser strips
 * the scheme, splits host from port differently for bracketed and plain hosts, and checks the port
 * once for both. Failures after the scheme go through invalid(), which quotes the address as it
 * was written.
 */
#include "net/pool_address.hpp"

#include <algorithm>
#include <charconv>

#include <asio/ip/address.hpp>
#include <fmt/format.h>

namespace zelvo::net {

namespace {

constexpr std::string_view kTcp = "stratum+tcp";
constexpr std::string_view kTlsSchemes[] = {"stratum+ssl", "stratum+tls"};

Error invalid(std::string_view address, std::string_view reason) {
    return Error::msg(fmt::format("invalid pool address '{}': {}", address, reason));
}

bool parse_port(std::string_view text, std::uint16_t& port) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The whole text must be consumed, so "5555x" fails; from_chars itself reports 65536 as out of
    // range for 16 bits.
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && port != 0;
}

}  // namespace

bool is_ip_literal(const std::string& host) {
    std::error_code ec;
    (void)asio::ip::make_address(host, ec);
    return !ec;
}

Result<PoolAddress> parse_pool_address(std::string_view address) {
    PoolAddress pool;
    std::string_view rest = address;
    std::string_view scheme;
    if (const auto pos = address.find("://"); pos != std::string_view::npos) {
        scheme = address.substr(0, pos);
        // The comparison is exact, so a scheme in capitals is refused.
        const bool tls = std::find(std::begin(kTlsSchemes), std::end(kTlsSchemes), scheme) != std::end(kTlsSchemes);
        if (scheme != kTcp && !tls)
            return Error::msg("zelvo-miner takes its work from a pool bridge (stratum+tcp://), not " +
                              std::string(scheme) + "://");
        pool.tls = tls;
        rest = address.substr(pos + 3);
    }

    std::string_view port_text;
    // Kept apart from the text so that "host:" fails with an invalid port, while "host" keeps the
    // default.
    bool has_port = false;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return invalid(address, "no ']' after the IPv6 address");
        pool.host = std::string(rest.substr(1, close - 1));
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) return invalid(address, "expected ':' and a port after ']'");
            port_text = after.substr(1);
            has_port = true;
        }
        // Refuses a name or an IPv4 address in brackets.
        std::error_code ec;
        (void)asio::ip::make_address_v6(pool.host, ec);
        if (ec) return invalid(address, "only an IPv6 address goes in brackets");
    } else {
        const auto colon = rest.find(':');
        // First and last colon differ only when there are several, as in "::1". Without a colon
        // both are npos, and the substr below takes the whole text as host.
        if (colon != rest.rfind(':'))
            return invalid(address, "write an IPv6 address in brackets, as in [::1]:5555");
        pool.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) {
            port_text = rest.substr(colon + 1);
            has_port = true;
        }
    }
    if (pool.host.empty()) return invalid(address, "no host");
    if (has_port && !parse_port(port_text, pool.port)) return invalid(address, "invalid port value");

    // A colon can only come from the bracketed branch, since the other one splits at its single
    // colon.
    const bool bracketed = pool.host.find(':') != std::string::npos;
    const std::string host_port =
        bracketed ? fmt::format("[{}]:{}", pool.host, pool.port) : fmt::format("{}:{}", pool.host, pool.port);
    pool.text = pool.tls ? fmt::format("{}://{}", scheme, host_port) : host_port;
    return pool;
}

}  // namespace zelvo::net
