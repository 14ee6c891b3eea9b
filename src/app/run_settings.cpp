#include "app/run_settings.hpp"

#include <algorithm>

namespace zelvo::app {

Result<RunSettings> read_run_settings(const ParsedOptions& parsed) {
    RunSettings run;
    auto options = cli::extract_miner_options(parsed);
    if (!options) return std::move(options).error();
    run.options = std::move(options).value();
    auto pools = cli::pool_options(run.options);
    if (!pools) return std::move(pools).error();
    run.pools = std::move(pools).value();
    const cli::ServiceOptions& service = run.options.service;
    unsigned bench_threads = std::max(1u, std::thread::hardware_concurrency());
    if (!service.cpu_affinity.empty()) bench_threads = static_cast<unsigned>(service.cpu_affinity.size());
    run.num_threads = run.options.num_threads.value_or(
        run.options.bench_count ? static_cast<std::uint16_t>(std::min(bench_threads, 65535u)) : 0);
    if (auto placed = cli::check_affinity(service, run.num_threads); !placed) return std::move(placed).error();
    return run;
}

MiningSettings mining_settings(const RunSettings& run, std::shared_ptr<status::StatusStore> status) {
    MiningSettings settings;
    settings.pools = run.pools.pools;
    settings.mining_address = run.options.mining_address;
    settings.num_threads = run.num_threads;
    settings.placement = {run.options.service.cpu_priority, run.options.service.cpu_affinity};
    settings.connection = run.pools.connection;
    settings.session.pool_timeout = run.pools.pool_timeout;
    settings.session.status = std::move(status);
    settings.pool_retries = run.pools.retries;
    settings.primary_retry = run.pools.primary_retry;
    settings.shutdown_timeout = std::chrono::seconds(run.options.service.shutdown_timeout);
    return settings;
}

void init_logging(const cli::MinerOptions& options) {
    const auto& filter = options.service.log_filter;
    log::init(log::Settings::from_environment(options.debug),
              filter ? std::optional<std::string_view>(*filter) : std::nullopt);
}

}  // namespace zelvo::app
