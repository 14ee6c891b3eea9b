#include "app/api_host.hpp"

#include <string>
#include <utility>

#include "api/health.hpp"
#include "api/listen_address.hpp"
#include "logging/log.hpp"

namespace zelvo::app {

bool healthy(const status::StatusSnapshot& snapshot, std::chrono::seconds pool_time_limit) {
    return api::assess_health(snapshot, pool_time_limit).healthy();
}

Result<std::unique_ptr<ApiHost>> start_api(const cli::MinerOptions& options,
                                           std::shared_ptr<status::StatusStore> store) {
    if (!options.api_bind) return std::unique_ptr<ApiHost>();
    const cli::ApiEndpoint& bind = *options.api_bind;
    auto& log = log::get(log::targets::api);

    const api::ApiToken token(options.api_token);
    api::ServerSettings settings{bind.host, bind.port, api::RouteSettings{token, cli::pool_time_limit(options)}};
    auto server = api::HttpServer::start(std::move(settings), store);
    if (!server) {
        log.error("{}", server.error().display());
        return std::move(server).error();
    }
    const std::string host = bind.host.find(':') != std::string::npos ? "[" + bind.host + "]" : bind.host;
    const std::string address = host + ":" + std::to_string((*server)->port());
    log.info("HTTP API listening on http://{} (the page at /, /api/v1/summary, /api/v1/health, /metrics)", address);
    if (!api::is_loopback(bind.host)) {
        log.warn("The HTTP API on {} can be reached from other computers{}", address,
                 options.api_token ? "" : "; protect it with --api-token and a firewall");
    }
    return std::make_unique<ApiHost>(std::move(server).value(), token);
}

}  // namespace zelvo::app
