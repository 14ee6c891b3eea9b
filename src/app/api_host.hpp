// The local HTTP API as the miner runs it: the HTTP server over the status store
// (which the start-up's sampler fills), for the rest of the process.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "api/api_token.hpp"
#include "api/http_server.hpp"
#include "cli/miner_options.hpp"
#include "common/error.hpp"
#include "status/status_store.hpp"

namespace zelvo::app {

class ApiHost {
public:
    ApiHost(std::unique_ptr<api::HttpServer> server, api::ApiToken token)
        : server_(std::move(server)), token_(std::move(token)) {}

    // A reload's token (none: no token asked for), from the next request on.
    void set_token(std::optional<std::string> token) { token_.set(std::move(token)); }

private:
    std::unique_ptr<api::HttpServer> server_;
    api::ApiToken token_;  // shared with the server's routes
};

// The health verdict of /api/v1/health for `snapshot`.
bool healthy(const status::StatusSnapshot& snapshot, std::chrono::seconds pool_time_limit);

// Nothing without --api-bind. Logs where the API listens and warns when other
// computers can reach it. Fails when the address cannot be used.
Result<std::unique_ptr<ApiHost>> start_api(const cli::MinerOptions& options,
                                           std::shared_ptr<status::StatusStore> store);

}  // namespace zelvo::app
