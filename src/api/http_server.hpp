// The API's HTTP server: cpp-httplib on threads of its own (a small pool), every
// request answered by Routes from a snapshot of the status store. This file and
// its source are the only ones that know the HTTP library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/routes.hpp"
#include "common/error.hpp"
#include "status/status_store.hpp"

namespace zelvo::api {

struct ServerSettings {
    std::string host;
    std::uint16_t port = 0;  // 0: any free port
    RouteSettings routes;
};

class HttpServer {
public:
    // Binds and starts serving; the error says why the address cannot be used.
    static Result<std::unique_ptr<HttpServer>> start(ServerSettings settings,
                                                     std::shared_ptr<const status::StatusStore> store);

    ~HttpServer();  // stops serving and joins its threads
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const noexcept;

    struct Impl;
    explicit HttpServer(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zelvo::api
