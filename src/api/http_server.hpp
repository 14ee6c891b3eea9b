// The API's HTTP server, every request answered by Routes from a snapshot of the
// status store: our own over Asio, on one thread of its own, on every platform.
// Only http_server.cpp knows how HTTP is served.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "api/routes.hpp"
#include "common/error.hpp"
#include "status/status_store.hpp"

namespace zelvo::api {

// What one client may cost the server.
struct ServerLimits {
    std::size_t head_bytes = 16 * 1024;     // request line and fields; more: 431
    std::size_t body_bytes = 1024 * 1024;   // a body is read and dropped; more: 413
    std::size_t connections = 32;           // open at once; a further one closes the oldest
    std::chrono::milliseconds idle{5000};   // silence before (between) requests
    std::chrono::milliseconds transfer{5000};  // reading one request; writing one answer
};

struct ServerSettings {
    std::string host;
    std::uint16_t port = 0;  // 0: any free port
    RouteSettings routes;
    ServerLimits limits = {};
};

class HttpServer {
public:
    // Binds and starts serving; the error says why the address cannot be used.
    static Result<std::unique_ptr<HttpServer>> start(ServerSettings settings,
                                                     std::shared_ptr<const status::StatusStore> store);

    ~HttpServer();  // stops serving (open connections end with it) and joins its thread
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const noexcept;

    struct Impl;
    explicit HttpServer(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zelvo::api
