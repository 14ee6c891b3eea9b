#include "api/listen_address.hpp"

#include <optional>

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <fmt/format.h>

#include "api/port_sharing.hpp"

namespace zelvo::api {

bool is_loopback(std::string_view host) {
    if (host == "localhost") return true;
    std::error_code ec;
    const asio::ip::address address = asio::ip::make_address(std::string(host), ec);
    if (ec) return false;
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
    }
    return address.is_loopback();
}

Result<asio::ip::tcp::acceptor> bind_listener(asio::io_context& io, const std::string& host, std::uint16_t port) {
    using asio::ip::tcp;
    auto failed = [&](const std::error_code& ec) {
        // Brackets keep the port apart from an IPv6 address: ::1 and 8080 give [::1]:8080.
        const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
        return Error::msg(fmt::format("cannot serve the API on {}:{}: {}", shown, port, ec.message()));
    };
    tcp::resolver resolver(io);
    std::error_code ec;
    const auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, ec);
    if (ec) return failed(ec);
    std::optional<std::error_code> last;
    for (const auto& entry : endpoints) {
        tcp::acceptor acceptor(io);
        std::error_code bind_ec;
        acceptor.open(entry.endpoint().protocol(), bind_ec);
        // This needs an open socket and must come before bind, when the address is claimed.
        if (!bind_ec) bind_ec = keep_port_to_ourselves(acceptor);
        if (!bind_ec) acceptor.bind(entry.endpoint(), bind_ec);
        if (!bind_ec) return acceptor;
        last = bind_ec;
    }
    // Only the last endpoint's error is reported; `last` is empty if there were no endpoints.
    return failed(last.value_or(asio::error::host_not_found));
}

}  // namespace zelvo::api
