#include "api/http_server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <httplib.h>

#include "api/listen_address.hpp"

namespace zelvo::api {

namespace {

// Threads that serve requests. A keep-alive connection holds one while it idles,
// so a few, not one.
constexpr std::size_t kServerThreads = 4;

void answer(const Routes& routes, const httplib::Request& request, httplib::Response& response) {
    std::optional<std::string> authorization;
    if (request.has_header("Authorization")) authorization = request.get_header_value("Authorization");
    const Response answer = routes.handle(Request{request.method, request.path, authorization});
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    // A refused request may carry a body nobody reads: the connection ends with it.
    if (request.method != "GET" && request.method != "HEAD") response.set_header("Connection", "close");
    response.set_content(answer.body, answer.content_type);
}

}  // namespace

struct HttpServer::Impl {
    httplib::Server server;
    std::uint16_t port = 0;
    std::thread thread;
    std::atomic<bool> ended{false};
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<HttpServer>> HttpServer::start(ServerSettings settings,
                                                      std::shared_ptr<const status::StatusStore> store) {
    // The library only says yes or no; the trial bind says why not.
    if (Result<void> usable = try_bind(settings.host, settings.port); !usable) return std::move(usable).error();

    auto impl = std::make_unique<Impl>();
    httplib::Server& server = impl->server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    // Only SO_REUSEADDR: with SO_REUSEPORT a second miner could take the same port
    // and the two would share its requests.
    server.set_socket_options([](socket_t socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    const ServerLimits& limits = settings.limits;
    // The library counts the keep-alive wait in whole seconds.
    server.set_keep_alive_timeout(std::max<time_t>(1, std::chrono::ceil<std::chrono::seconds>(limits.idle).count()));
    server.set_read_timeout(limits.transfer);
    server.set_write_timeout(limits.transfer);
    server.set_payload_max_length(limits.body_bytes);
    auto routes = std::make_shared<const Routes>(std::move(settings.routes), std::move(store));
    server.set_pre_routing_handler([routes](const httplib::Request& request, httplib::Response& response) {
        answer(*routes, request, response);
        return httplib::Server::HandlerResponse::Handled;
    });
    // No exception text reaches the client.
    server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        response.status = 500;
        response.set_content(R"({"error":"internal error"})", "application/json");
    });

    const int port = settings.port == 0 ? server.bind_to_any_port(settings.host)
                                        : (server.bind_to_port(settings.host, settings.port) ? settings.port : -1);
    if (port <= 0) return Error::msg(fmt::format("cannot serve the API on {}:{}", settings.host, settings.port));
    impl->port = static_cast<std::uint16_t>(port);
    impl->thread = std::thread([state = impl.get()] {
        state->server.listen_after_bind();
        state->ended = true;
    });
    return std::make_unique<HttpServer>(std::move(impl));
}

HttpServer::~HttpServer() {
    // A stop() that comes before the serving loop has begun is lost: repeat it
    // until the loop has ended.
    while (!impl_->ended) {
        impl_->server.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    impl_->thread.join();
}

std::uint16_t HttpServer::port() const noexcept { return impl_->port; }

}  // namespace zelvo::api
