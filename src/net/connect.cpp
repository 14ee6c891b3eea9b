/*
 * Opens a pool connection in one coroutine, open(), which looks up the host, tries the endpoints
 * in turn, sets keepalive and, for a TLS pool, hands the socket to tls_connect. connect() runs it
 * through run_within, which puts one time limit over the whole attempt. The two share an
 * AttemptControl: on time-out its abort() ends a pending connect, and open() checks aborted()
 * after the look-up and after each connect, so that it starts nothing more.
 */
#include "net/connect.hpp"

#include <tuple>
#include <utility>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "logging/log.hpp"
#include "net/tcp_stream.hpp"

namespace zelvo::net {

namespace {

using asio::ip::tcp;
// Errors come back as the first tuple element instead of being thrown.
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

Error aborted_error() { return Error::msg(std::make_error_code(std::errc::operation_canceled).message()); }

asio::awaitable<Result<std::vector<tcp::endpoint>>> endpoints_of(const PoolAddress& address) {
    std::error_code literal_error;
    const asio::ip::address literal = asio::ip::make_address(address.host, literal_error);
    // A literal skips the resolver: "::1" with port 5555 gives a single endpoint at once.
    if (!literal_error) co_return std::vector<tcp::endpoint>{tcp::endpoint(literal, address.port)};

    // The system's look-up blocks, so Asio runs it on a thread of its own, never
    // on the runtime's threads; it cannot be interrupted, which is why the time
    // limit abandons it instead of waiting.
    tcp::resolver resolver(co_await asio::this_coro::executor);
    auto resolved = co_await resolver.async_resolve(address.host, std::to_string(address.port), kAsTuple);
    if (const std::error_code& ec = std::get<0>(resolved))
        co_return Error::msg(fmt::format("Looking up {} failed: {}", address.host, ec.message()));
    std::vector<tcp::endpoint> endpoints;
    for (const auto& entry : std::get<1>(resolved)) endpoints.push_back(entry.endpoint());
    if (endpoints.empty()) co_return Error::msg("could not resolve to any address");
    co_return endpoints;
}

// Runs on its own strand; may outlive the caller (see run_within), so everything
// it uses is owned by its frame.
asio::awaitable<Result<std::unique_ptr<Stream>>> open(PoolAddress address, ConnectSettings settings,
                                                      std::shared_ptr<AttemptControl> control) {
    auto endpoints = co_await endpoints_of(address);
    // The look-up is not bound to the control's slot, so an abort during it shows only in this
    // flag.
    if (control->aborted()) co_return aborted_error();
    if (!endpoints) co_return std::move(endpoints).error();

    std::optional<tcp::socket> connected;
    std::error_code last_error;
    for (const auto& endpoint : *endpoints) {
        // Each endpoint gets a fresh socket: async_connect opens it for that endpoint's protocol,
        // and one left open for IPv4 could not serve an IPv6 address.
        tcp::socket socket(co_await asio::this_coro::executor);
        last_error =
            std::get<0>(co_await socket.async_connect(endpoint, asio::bind_cancellation_slot(control->slot(), kAsTuple)));
        // Checked before the result, since a connect can succeed just as the limit expires; the
        // socket is then dropped.
        if (control->aborted()) co_return aborted_error();
        if (!last_error) {
            connected.emplace(std::move(socket));
            break;
        }
    }
    // Only the last endpoint's error survives. endpoints_of never returns an empty list, so at
    // least one attempt has set it.
    if (!connected) co_return Error::msg(last_error.message());

    if (const std::error_code ec = enable_keepalive(*connected, settings.keepalive)) {
        log::get(log::targets::net).warn("No keepalive on the connection to {}: {}", address.text, ec.message());
    }
    if (address.tls) {
        co_return co_await tls_connect(std::move(*connected), std::move(address), std::move(settings.tls),
                                       std::move(control));
    }
    co_return std::unique_ptr<Stream>(std::make_unique<TcpStream>(std::move(*connected)));
}

}  // namespace

asio::awaitable<Result<std::unique_ptr<Stream>>> connect(PoolAddress address, ConnectSettings settings) {
    // The abort and open() both run on this strand, so the control's flag needs no lock.
    const Strand strand = asio::make_strand(co_await asio::this_coro::executor);
    const Duration limit = settings.time_limit;
    // Copied before `address` is moved into open(), because the time-out message still needs it.
    const std::string pool = address.text;
    auto control = std::make_shared<AttemptControl>();
    // Named values: g++ 12 destroys class-type temporaries among the arguments of
    // a coroutine call inside co_await twice.
    asio::awaitable<Result<std::unique_ptr<Stream>>> body = open(std::move(address), std::move(settings), control);
    std::function<void()> on_timeout = [control] { control->abort(); };
    auto outcome = co_await run_within(strand, limit, std::move(body), std::move(on_timeout));
    if (!outcome) co_return Error::msg(fmt::format("No connection to {} within {} s", pool, seconds_text(limit)));
    // The outer optional says whether open() ended in time; the Result inside it carries open()'s
    // own success or error.
    co_return std::move(*outcome);
}

}  // namespace zelvo::net
