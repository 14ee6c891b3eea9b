// Start-up of the miner, in the order that makes plug-in options part of the one
// command-line parse: console, plug-in discovery (narrowed by ZELVO_PLUGINS) and
// loading, parse (with the config file), plug-in options, the run's settings,
// logging, banner, worker check, then either the benchmark or mining: the HTTP API
// (when asked for), the service's status, the connection loop until the stop,
// and the last summary.
#include "app/startup.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>

#include "app/api_host.hpp"
#include "app/connection_loop.hpp"
#include "app/console.hpp"
#include "app/loop_control.hpp"
#include "app/os_requests.hpp"
#include "app/reload.hpp"
#include "app/run_settings.hpp"
#include "app/service_notify.hpp"
#include "app/service_status.hpp"
#include "app/stop_summary.hpp"
#include "bench/runner.hpp"
#include "cli/command_line.hpp"
#include "cli/config_file.hpp"
#include "common/terminal.hpp"
#include "common/text.hpp"
#include "logging/log.hpp"
#include "plugin_host/plugin_host.hpp"
#include "plugin_host/plugin_selection.hpp"
#include "status/sampler.hpp"

namespace zelvo::app {
namespace {

void print(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

unsigned processor_cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// The plug-ins, loaded into the command definition they extend.
struct Plugins {
    std::vector<std::string> candidates;
    CommandDefinition definition;
    // Held in an optional so that a failed start-up can unload the plug-ins
    // (objects first, then libraries) before the process ends.
    std::optional<plugin_host::PluginRegistry> registry;
};

Plugins load_plugins() {
    Plugins plugins;
    // ZELVO_PLUGINS is read before anything of a plug-in is touched: it is the way
    // around a plug-in that ends the process while it loads or lists its devices.
    const auto selection = plugin_host::PluginSelection::from_environment();
    plugins.candidates = plugin_host::select_plugins(plugin_host::discover_plugins(), selection);
    plugins.definition = cli::command_definition();
    // Plug-ins log into the miner's log while they load and list their devices,
    // before the options are read: the environment's filter applies from here on
    // (what is wrong with it is said once the options are in, at the full set-up).
    log::init(log::Settings::from_environment(false), std::nullopt, false);
    plugins.registry.emplace(plugin_host::load_plugins(plugins.candidates, plugins.definition));
    return plugins;
}

// Logging as the options say, the log file among it, then the pool lines.
Result<void> set_up_logging(const RunSettings& run) {
    init_logging(run.options);
    if (const auto& file = run.options.service.log_file) {
        if (auto added = log::add_file({file->path, file->max_size, file->max_files}); !added) {
            return Error::msg("cannot write the log file " + file->path + ": " + added.error().display());
        }
    }
    if (run.options.bench_count) return {};
    auto& cli_log = log::get(log::targets::cli);
    const auto& pools = run.pools.pools;
    cli_log.info("pool bridge: {}", pools.front().text);
    for (std::size_t i = 1; i < pools.size(); ++i) {
        cli_log.info("backup pool bridge {} of {}: {}", i + 1, pools.size(), pools[i].text);
    }
    return {};
}

void show_banner(const RunSettings& run, const std::vector<std::string>& candidates, std::uint64_t total_workers) {
    auto& app_log = log::get(log::targets::app);
    const std::string subject = run.options.bench_count
                                    ? "Benchmark of " + std::to_string(*run.options.bench_count) + " nonces"
                                    : "Mining for: " + run.options.mining_address;
    for (const auto& line : banner_lines(subject, candidates, total_workers)) app_log.info("{}", line);
}

// The benchmark stops between two workers when asked to.
Result<int> run_bench(const RunSettings& run, plugin_host::PluginRegistry& registry, ProcessControl& control) {
    const bench::BenchSettings bench{*run.options.bench_count, run.num_threads, processor_cores(),
                                     run.options.bench_json};
    auto verdict = bench::run_benchmark(bench, registry.worker_factories(),
                                        bench::BenchStreams{stdout, stderr, stderr_is_terminal()},
                                        [&control] { return control.stop.requested(); });
    if (verdict && control.stop.requested()) {
        log::get(log::targets::app).info("Benchmark stopped ({})", control.stop.reason());
    }
    return verdict;
}

// Mining until the stop: the API, the service's status and reloads beside the
// connection loop, then the last summary.
asio::awaitable<Result<void>> mine(const Plugins& plugins, const std::vector<std::string>& args, ParsedOptions options,
                                   RunSettings run, ProcessControl& control) {
    auto executor = co_await asio::this_coro::executor;
    // Kept for the whole process: totals survive reconnections.
    auto status = std::make_shared<status::StatusStore>(plugins.definition.version, run.pools.pools.front().text);
    auto api = start_api(run.options, status);
    if (!api) co_return std::move(api).error();
    // The rate windows for the API and the service's status.
    const auto sampler = status::Sampler::start(executor, status);
    notify_service("READY=1");
    const std::chrono::seconds pool_limit = cli::pool_time_limit(run.options);
    auto service = ServiceStatus::start(
        executor, status, [pool_limit](const status::StatusSnapshot& s) { return healthy(s, pool_limit); },
        service_watchdog());

    LoopControl loop(control.stop);
    Reloader reloader(plugins.definition, args, std::move(options), run, status, api->get(), loop);
    Broadcast::Subscription reloads = control.reloads.subscribe([&reloader] { reloader.reload("SIGHUP"); });
    Broadcast::Subscription stopping = control.stop.on_stop([&control, limit = run.options.service.shutdown_timeout] {
        notify_service("STOPPING=1");
        log::get(log::targets::app)
            .info("Stopping ({}): mining ends; the pool has up to {} s to answer the shares already sent",
                  control.stop.reason(), limit);
    });

    co_await connection_loop(mining_settings(run, status), *plugins.registry, loop);

    reloads.reset();
    service->stop();
    sampler->stop();
    status->sample();
    for (const auto& line : stop_summary(status->snapshot())) log::get(log::targets::app).info("{}", line);
    co_return Result<void>{};
}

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

asio::awaitable<TaskOutcome> main_task(std::vector<std::string> args, ProcessControl& control) {
    protect_console();
    Plugins plugins = load_plugins();
    auto fail = [&plugins](Error error) {
        plugins.registry.reset();
        return TaskOutcome{1, std::move(error)};
    };

    auto parsed = cli::parse_with_config(plugins.definition, args, cli::kConfig);
    if (auto* exit = std::get_if<cli::ParseExit>(&parsed)) {
        plugins.registry.reset();
        print(exit->status == 0 ? stdout : stderr, exit->text);
        co_return TaskOutcome{exit->status, std::nullopt};
    }
    ParsedOptions& options = std::get<ParsedOptions>(parsed);
    const std::uint64_t total_workers = plugin_host::apply_plugin_options(*plugins.registry, options);

    auto run = read_run_settings(options);
    if (!run) co_return fail(std::move(run).error());
    if (auto logging = set_up_logging(*run); !logging) co_return fail(std::move(logging).error());
    show_banner(*run, plugins.candidates, total_workers);

    if (total_workers == 0 && run->num_threads == 0) {
        log::get(log::targets::app).error("No workers specified");
        co_return fail(Error::msg("No workers specified"));
    }
    if (control.stop.requested()) {
        log::get(log::targets::app).info("Stopped ({}) before the work began", control.stop.reason());
        plugins.registry.reset();
        co_return TaskOutcome{0, std::nullopt};
    }

    if (run->options.bench_count) {
        auto verdict = run_bench(*run, *plugins.registry, control);
        if (!verdict) co_return fail(std::move(verdict).error());
        plugins.registry.reset();
        co_return TaskOutcome{verdict.value(), std::nullopt};
    }
    auto mined = co_await mine(plugins, args, std::move(options), std::move(run).value(), control);
    if (!mined) co_return fail(std::move(mined).error());
    co_return TaskOutcome{0, std::nullopt};
}

int run_process(std::vector<std::string> args) {
    const unsigned worker_count = processor_cores();
    std::optional<asio::io_context> runtime;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> idle;
    std::vector<std::thread> workers;
    ProcessControl control;

    // The whole runtime first, so that nothing of the main task runs on a runtime
    // that could not be completed. The watch comes before its threads: they take
    // over its blocked signals.
    try {
        runtime.emplace(static_cast<int>(worker_count));
        idle.emplace(runtime->get_executor());
        watch_os_requests([&runtime, &control](OsRequest request, RequestName name) {
            // The watcher hands the work on at once: a second stop must find it free.
            asio::post(*runtime, [&control, request, reason = std::string(name)] {
                if (request == OsRequest::reload) {
                    control.reloads.fire();
                } else {
                    control.stop.request(reason);
                }
            });
        });
        for (unsigned i = 0; i < worker_count; ++i) workers.emplace_back([&] { runtime->run(); });
    } catch (const std::exception& e) {
        print(stderr, std::string("Failed building the Runtime: ") + e.what() + "\n");
        if (runtime) runtime->stop();
        for (auto& t : workers) t.join();
        return 1;
    }

    TaskOutcome outcome;
    asio::co_spawn(*runtime, main_task(std::move(args), control), [&](std::exception_ptr failure, TaskOutcome result) {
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
    os_requests_done();
    return outcome.status;
}

}  // namespace zelvo::app
