// The API's HTTP/1.1 server over Asio: one thread with an io_context of its own,
// one coroutine per connection, every request answered by Routes.
//
//   accept ─▶ wait for a request (idle) ─▶ read its head and body (transfer)
//          ─▶ Routes ─▶ write the answer (transfer) ─▶ next request, or close
//
// Whoever reaches the port may send anything, so every cost is bounded
// (ServerLimits): a head beyond its limit gets 431, a head that cannot be read 400
// (request_head.hpp), a body is read and dropped up to its limit and gets 413
// beyond it; a connection silent for longer than `idle`, or a request or answer
// that takes longer than `transfer` (however slowly it trickles), is closed. At
// most `connections` are open: a client beyond them is let in and the connection
// accepted first is closed to make room, so that clients which hold connections
// without finishing a request cannot keep a dashboard out. Connections that cannot
// be read on (an error answer, HTTP/1.0, "Connection: close", a method other than
// GET and HEAD, a body of unknown length) get "Connection: close" and end after
// the answer. Nothing a client sends is logged or echoed.
#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "api/http_server.hpp"
#include "api/listen_address.hpp"
#include "api/request_head.hpp"
#include "common/error.hpp"
#include "logging/log.hpp"

namespace zelvo::api {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

// After the last answer on a connection the server stops sending and reads what
// the client still sends until it closes, for at most this long: closing with
// unread data would reset the connection and could take the answer with it.
constexpr auto kLingerTime = std::chrono::seconds(1);

// After a failed accept (out of file handles, say), before the next.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

const char* reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Content Too Large";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        default: return "Unknown";
    }
}

// The answer on the wire; HEAD gets the GET answer's length without its body.
std::string wire_text(const Response& response, bool head_only, bool close) {
    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", response.status, reason_phrase(response.status));
    if (!response.content_type.empty()) out += fmt::format("Content-Type: {}\r\n", response.content_type);
    out += fmt::format("Content-Length: {}\r\n", response.body.size());
    for (const auto& [name, value] : response.headers) out += fmt::format("{}: {}\r\n", name, value);
    if (close) out += "Connection: close\r\n";
    out += "\r\n";
    if (!head_only) out += response.body;
    return out;
}

Response answer(const Routes& routes, const RequestHead& head) {
    try {
        std::optional<std::string_view> authorization;
        if (head.authorization) authorization = *head.authorization;
        return routes.handle(Request{head.method, head.path, authorization});
    } catch (...) {
        // No exception text reaches the client.
        log::get(log::targets::api).error("The HTTP API failed to answer a request: {}", current_exception_reason());
        return error_response(500, "internal error");
    }
}

// One client connection. The watchdog closes the socket once `deadline` has passed,
// which ends whatever the connection waits for; the connection moves the deadline
// as it goes from one stage to the next.
struct Connection {
    explicit Connection(tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}

    void close() {
        std::error_code ignored;
        socket.close(ignored);
        timer.cancel();
    }

    void set_deadline(Clock::time_point next) {
        const bool sooner = next < deadline;
        deadline = next;
        if (sooner) timer.cancel();  // the watchdog waits for the later one
    }

    tcp::socket socket;
    asio::steady_timer timer;
    Clock::time_point deadline = Clock::time_point::max();
    std::string received;  // read and not yet used
    std::array<char, 4096> chunk{};
    // Its place among the open connections, while it is one of them.
    std::list<Connection*>::iterator place;
    bool counted = false;
};

asio::awaitable<void> watch(std::shared_ptr<Connection> connection) {
    while (connection->socket.is_open()) {
        if (Clock::now() >= connection->deadline) {
            connection->close();
            co_return;
        }
        connection->timer.expires_at(connection->deadline);
        co_await connection->timer.async_wait(kAsTuple);
    }
}

// Appends what arrives next; false once the connection has ended (closed by the
// client, an error, or the watchdog).
asio::awaitable<bool> receive(Connection& connection) {
    auto [ec, count] = co_await connection.socket.async_read_some(asio::buffer(connection.chunk), kAsTuple);
    if (ec) co_return false;
    connection.received.append(connection.chunk.data(), count);
    co_return true;
}

// Reads and drops `length` bytes of body (what has arrived counts first).
asio::awaitable<bool> skip_body(Connection& connection, std::uint64_t length) {
    for (;;) {
        const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(length, connection.received.size()));
        connection.received.erase(0, taken);
        length -= taken;
        if (length == 0) co_return true;
        if (!co_await receive(connection)) co_return false;
    }
}

asio::awaitable<bool> send(Connection& connection, const std::string& text, std::chrono::milliseconds limit) {
    connection.set_deadline(Clock::now() + limit);
    auto [ec, written] = co_await asio::async_write(connection.socket, asio::buffer(text), kAsTuple);
    co_return !ec;
}

// The end after the last answer: no more sending, then what the client still sends
// is read and dropped until it closes or kLingerTime has passed.
asio::awaitable<void> finish(Connection& connection) {
    std::error_code ignored;
    connection.socket.shutdown(tcp::socket::shutdown_send, ignored);
    connection.set_deadline(std::min(connection.deadline, Clock::now() + kLingerTime));
    while (co_await receive(connection)) connection.received.clear();
    connection.close();
}

// What a coroutine of the server ended with, when that was an exception: nothing
// inside the server throws on purpose (ends are error codes), so this is a fault
// to report, never a reason to stop the rest.
void report_failure(std::exception_ptr failure, std::string_view what) {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        log::get(log::targets::api).error("{}: {}", what, current_exception_reason());
    }
}

}  // namespace

struct HttpServer::Impl {
    Impl(RouteSettings route_settings, std::shared_ptr<const status::StatusStore> store, ServerLimits server_limits)
        : routes(std::move(route_settings), std::move(store)), limits(server_limits) {}

    // Everything the coroutines use comes before the io_context: its destructor
    // destroys the coroutines that are still waiting.
    const Routes routes;
    const ServerLimits limits;
    std::list<Connection*> open;  // in the order they were accepted
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    std::uint16_t port = 0;
    std::thread thread;

    asio::awaitable<void> accept_loop();
    void start_connection(tcp::socket socket);
    void forget(Connection& connection);
    asio::awaitable<void> serve(std::shared_ptr<Connection> connection);
    // The head of the next request, 0 when the connection has ended (or was answered and ended).
    asio::awaitable<std::size_t> read_head(Connection& connection);
    asio::awaitable<void> refuse(Connection& connection, int status, std::string_view message);
};

asio::awaitable<void> HttpServer::Impl::accept_loop() {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(kAsTuple);
        if (ec == asio::error::operation_aborted) co_return;
        if (ec) {
            log::get(log::targets::api).debug("The HTTP API could not accept a connection: {}", ec.message());
            asio::steady_timer pause(io, kAcceptPause);
            co_await pause.async_wait(kAsTuple);
            continue;
        }
        start_connection(std::move(socket));
    }
}

void HttpServer::Impl::start_connection(tcp::socket socket) {
    if (limits.connections > 0 && open.size() >= limits.connections) {
        // The oldest has had the longest to finish its request.
        Connection& oldest = *open.front();
        forget(oldest);
        oldest.close();
        log::get(log::targets::api)
            .debug("The HTTP API closed its oldest connection to make room ({} open)", limits.connections);
    }
    auto connection = std::make_shared<Connection>(std::move(socket));
    connection->place = open.insert(open.end(), connection.get());
    connection->counted = true;
    asio::co_spawn(io, watch(connection), [](std::exception_ptr failure) {
        report_failure(failure, "An HTTP API connection's watchdog failed");
    });
    asio::co_spawn(io, serve(connection), [this, connection](std::exception_ptr failure) {
        report_failure(failure, "An HTTP API connection failed");
        connection->close();
        forget(*connection);
    });
}

void HttpServer::Impl::forget(Connection& connection) {
    if (!connection.counted) return;
    open.erase(connection.place);
    connection.counted = false;
}

asio::awaitable<std::size_t> HttpServer::Impl::read_head(Connection& connection) {
    connection.set_deadline(Clock::now() + limits.idle);
    bool begun = false;
    for (;;) {
        connection.received.erase(0, leading_empty_lines(connection.received));
        if (!begun && !connection.received.empty()) {
            // From the first byte on, the whole request has `transfer`.
            begun = true;
            connection.set_deadline(Clock::now() + limits.transfer);
        }
        const std::size_t length = head_length(connection.received);
        if (length > limits.head_bytes || (length == 0 && connection.received.size() >= limits.head_bytes)) {
            co_await refuse(connection, 431, "request head too large");
            co_return 0;
        }
        if (length != 0) co_return length;
        if (!co_await receive(connection)) co_return 0;
    }
}

asio::awaitable<void> HttpServer::Impl::refuse(Connection& connection, int status, std::string_view message) {
    const std::string text = wire_text(error_response(status, message), false, true);
    if (co_await send(connection, text, limits.transfer)) co_await finish(connection);
}

asio::awaitable<void> HttpServer::Impl::serve(std::shared_ptr<Connection> connection) {
    Connection& c = *connection;
    for (;;) {
        const std::size_t length = co_await read_head(c);
        if (length == 0) break;
        auto parsed = parse_request_head(std::string_view(c.received).substr(0, length));
        c.received.erase(0, length);
        if (const auto* refusal = std::get_if<HeadRefusal>(&parsed)) {
            co_await refuse(c, refusal->status, refusal->reason);
            break;
        }
        const RequestHead& head = std::get<RequestHead>(parsed);
        if (head.content_length > limits.body_bytes) {
            co_await refuse(c, 413, "request body too large");
            break;
        }
        // A chunked body is not read: the answer ends the connection instead.
        if (!co_await skip_body(c, head.content_length)) break;

        const bool read_only = head.method == "GET" || head.method == "HEAD";
        // A refused request may carry a body nobody reads: the connection ends with it.
        const bool close = !head.keep_alive || !read_only || head.transfer_encoding;
        const Response response = answer(routes, head);
        const std::string text = wire_text(response, head.method == "HEAD", close);
        if (!co_await send(c, text, limits.transfer)) break;
        if (close) {
            co_await finish(c);
            break;
        }
    }
    c.close();
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<HttpServer>> HttpServer::start(ServerSettings settings,
                                                      std::shared_ptr<const status::StatusStore> store) {
    auto impl = std::make_unique<Impl>(std::move(settings.routes), std::move(store), settings.limits);
    Result<tcp::acceptor> bound = bind_listener(impl->io, settings.host, settings.port);
    if (!bound) return std::move(bound).error();
    impl->acceptor = std::move(bound).value();
    std::error_code ec;
    impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) impl->port = impl->acceptor.local_endpoint(ec).port();
    if (ec)
        return Error::msg(fmt::format("cannot serve the API on {}:{}: {}", settings.host, settings.port, ec.message()));

    asio::co_spawn(impl->io, impl->accept_loop(),
                   [](std::exception_ptr failure) { report_failure(failure, "The HTTP API stopped serving"); });
    impl->thread = std::thread([state = impl.get()] { state->io.run(); });
    return std::make_unique<HttpServer>(std::move(impl));
}

HttpServer::~HttpServer() {
    // A stop before run() has begun holds: run() then returns at once. The waiting
    // coroutines, and the connections they hold, go with the io_context.
    impl_->io.stop();
    impl_->thread.join();
}

std::uint16_t HttpServer::port() const noexcept { return impl_->port; }

}  // namespace zelvo::api
