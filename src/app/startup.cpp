// Start-up of the miner, in the order that makes plug-in options part of the one
// command-line parse: console, plug-in discovery (narrowed by ZELVO_PLUGINS) and
// loading, parse, plug-in options, MinerOptions and the pool options, logging,
// banner, worker check, the HTTP API (when asked for), connection loop; with
// --bench, the benchmark instead of the API and the connection loop, and the
// process's end.
#include "app/startup.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>

#include "app/api_host.hpp"
#include "app/connection_loop.hpp"
#include "app/console.hpp"
#include "bench/runner.hpp"
#include "cli/command_line.hpp"
#include "cli/miner_options.hpp"
#include "cli/pool_options.hpp"
#include "common/terminal.hpp"
#include "common/text.hpp"
#include "logging/log.hpp"
#include "plugin_host/plugin_host.hpp"
#include "plugin_host/plugin_selection.hpp"

namespace zelvo::app {
namespace {

void print(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

unsigned processor_cores() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

std::vector<std::string> banner_lines(const std::string& subject, const std::vector<std::string>& candidates,
                                      std::uint64_t total_workers) {
    const std::string rule(81, '=');
    std::string plugins = "Found plugins: [";
    for (std::size_t i = 0; i < candidates.size(); ++i) plugins += (i ? ", " : "") + zelvo::debug_quoted(candidates[i]);
    plugins += "]";
    return {
        rule,
        "                 Zelvo miner 0.1.0",
        " " + subject,
        rule,
        plugins,
        "Plugins found " + std::to_string(total_workers) + " workers",
    };
}

asio::awaitable<TaskOutcome> main_task(std::vector<std::string> args) {
    protect_console();
    // ZELVO_PLUGINS is read before anything of a plug-in is touched: it is the way
    // around a plug-in that ends the process while it loads or lists its devices.
    const auto selection = plugin_host::PluginSelection::from_environment();
    const std::vector<std::string> candidates = plugin_host::select_plugins(plugin_host::discover_plugins(), selection);
    CommandDefinition definition = cli::command_definition();
    // Held in an optional so that a failed start-up can unload the plug-ins
    // (objects first, then libraries) before the process ends.
    std::optional<plugin_host::PluginRegistry> registry(plugin_host::load_plugins(candidates, definition));
    auto fail = [&registry](Error error) {
        registry.reset();
        return TaskOutcome{1, std::move(error)};
    };

    auto parsed = cli::parse(definition, args);
    if (auto* exit = std::get_if<cli::ParseExit>(&parsed)) {
        registry.reset();
        print(exit->status == 0 ? stdout : stderr, exit->text);
        co_return TaskOutcome{exit->status, std::nullopt};
    }
    const ParsedOptions& options = std::get<ParsedOptions>(parsed);

    const std::uint64_t total_workers = plugin_host::apply_plugin_options(*registry, options);

    if (auto available = check_api_available(options); !available) co_return fail(std::move(available).error());
    auto miner_options = cli::extract_miner_options(options);
    if (!miner_options) co_return fail(std::move(miner_options).error());
    auto pools = cli::pool_options(*miner_options);
    if (!pools) co_return fail(std::move(pools).error());
    const auto& bench_count = miner_options->bench_count;
    // The benchmark measures what mining would use; without -t, every core.
    const std::uint16_t num_threads = miner_options->num_threads.value_or(
        bench_count ? static_cast<std::uint16_t>(std::min(processor_cores(), 65535u)) : 0);

    log::init(log::Settings::from_environment(miner_options->debug));
    if (!bench_count) {
        auto& cli_log = log::get(log::targets::cli);
        cli_log.info("pool bridge: {}", pools->pools.front().text);
        for (std::size_t i = 1; i < pools->pools.size(); ++i) {
            cli_log.info("backup pool bridge {} of {}: {}", i + 1, pools->pools.size(), pools->pools[i].text);
        }
    }
    auto& app_log = log::get(log::targets::app);
    const std::string subject = bench_count ? "Benchmark of " + std::to_string(*bench_count) + " nonces"
                                            : "Mining for: " + miner_options->mining_address;
    for (const auto& line : banner_lines(subject, candidates, total_workers)) app_log.info("{}", line);

    if (total_workers == 0 && num_threads == 0) {
        app_log.error("No workers specified");
        co_return fail(Error::msg("No workers specified"));
    }

    if (bench_count) {
        const bench::BenchSettings bench{*bench_count, num_threads, processor_cores(), miner_options->bench_json};
        auto verdict = bench::run_benchmark(bench, registry->worker_factories(),
                                            bench::BenchStreams{stdout, stderr, stderr_is_terminal()});
        if (!verdict) co_return fail(std::move(verdict).error());
        registry.reset();
        co_return TaskOutcome{verdict.value(), std::nullopt};
    }

    // Kept for the whole process: totals survive reconnections.
    auto status = std::make_shared<status::StatusStore>(definition.version, pools->pools.front().text);
    auto api = start_api(*miner_options, status, co_await asio::this_coro::executor);
    if (!api) co_return fail(std::move(api).error());

    MiningSettings settings;
    settings.pools = std::move(pools->pools);
    settings.mining_address = miner_options->mining_address;
    settings.num_threads = num_threads;
    settings.connection = std::move(pools->connection);
    settings.session.pool_timeout = pools->pool_timeout;
    settings.session.status = status;
    settings.pool_retries = pools->retries;
    settings.primary_retry = pools->primary_retry;
    co_await connection_loop(settings, *registry);
    co_return TaskOutcome{0, std::nullopt};
}

int run_process(std::vector<std::string> args) {
    const unsigned worker_count = std::max(1u, std::thread::hardware_concurrency());
    std::optional<asio::io_context> runtime;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> idle;
    std::vector<std::thread> workers;

    // The whole runtime first, so that nothing of the main task runs on a runtime
    // that could not be completed.
    try {
        runtime.emplace(static_cast<int>(worker_count));
        idle.emplace(runtime->get_executor());
        for (unsigned i = 0; i < worker_count; ++i) workers.emplace_back([&] { runtime->run(); });
    } catch (const std::exception& e) {
        print(stderr, std::string("Failed building the Runtime: ") + e.what() + "\n");
        if (runtime) runtime->stop();
        for (auto& t : workers) t.join();
        return 1;
    }

    TaskOutcome outcome;
    asio::co_spawn(*runtime, main_task(std::move(args)), [&](std::exception_ptr failure, TaskOutcome result) {
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                result = TaskOutcome{1, Error::msg(e.what())};
            } catch (...) {
                result = TaskOutcome{1, Error::msg("unknown failure")};
            }
        }
        outcome = std::move(result);
        runtime->stop();
    });
    idle.reset();  // the main task keeps the runtime busy from here
    for (auto& t : workers) t.join();
    if (outcome.error) print(stderr, "Error: " + outcome.error->diagnostic() + "\n");
    return outcome.status;
}

}  // namespace zelvo::app
