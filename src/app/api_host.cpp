#include "app/api_host.hpp"

#include <string>
#include <utility>

#include "api/http_server.hpp"
#include "api/listen_address.hpp"
#include "logging/log.hpp"
#include "status/sampler.hpp"

namespace zelvo::app {

namespace {

class ServedApi final : public ApiHost {
public:
    ServedApi(std::unique_ptr<status::Sampler> sampler, std::unique_ptr<api::HttpServer> server)
        : sampler_(std::move(sampler)), server_(std::move(server)) {}

private:
    // The server goes first: it reads the store that the sampler fills.
    std::unique_ptr<status::Sampler> sampler_;
    std::unique_ptr<api::HttpServer> server_;
};

}  // namespace

Result<void> check_api_available(const ParsedOptions&) { return {}; }

Result<std::unique_ptr<ApiHost>> start_api(const cli::MinerOptions& options,
                                           std::shared_ptr<status::StatusStore> store,
                                           asio::any_io_executor executor) {
    if (!options.api_bind) return std::unique_ptr<ApiHost>();
    const cli::ApiEndpoint& bind = *options.api_bind;
    auto& log = log::get(log::targets::api);

    api::ServerSettings settings{bind.host, bind.port, api::RouteSettings{options.api_token, cli::pool_time_limit(options)}};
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
    return std::unique_ptr<ApiHost>(
        std::make_unique<ServedApi>(status::Sampler::start(std::move(executor), std::move(store)),
                                    std::move(server).value()));
}

}  // namespace zelvo::app
