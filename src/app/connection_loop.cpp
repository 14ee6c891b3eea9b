// The endless connection loop: one session and one coordinator per connection,
// torn down completely, socket closed, before the next attempt. This is where the
// pool side (src/stratum) and the mining side (src/miner) meet.
#include "app/connection_loop.hpp"

#include <chrono>
#include <memory>
#include <tuple>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "app/pool_scheduler.hpp"
#include "app/pool_session.hpp"
#include "app/primary_probe.hpp"
#include "logging/log.hpp"
#include "miner/coordinator.hpp"

namespace zelvo::app {

namespace {

constexpr auto kPause = std::chrono::seconds(1);

asio::awaitable<void> run_loop(const MiningSettings& settings, const plugin_host::PluginRegistry& registry) {
    auto& logger = log::get(log::targets::app);
    miner::DeviceSlots devices;
    PoolScheduler scheduler(settings.pools.size(), settings.pool_retries);
    asio::steady_timer pause(co_await asio::this_coro::executor);
    std::unique_ptr<stratum::StratumSession> primary;
    for (;;) {
        const bool probe = scheduler.on_backup() && settings.primary_retry > std::chrono::steady_clock::duration::zero();
        RunOutcome outcome =
            co_await connection_run(settings, scheduler.current(), probe, registry, devices, std::move(primary));
        if (outcome.primary) {
            // A planned move onto a connection that is already up: no error, no pause.
            logger.info("{}", switch_text(scheduler.return_to_primary(), settings.pools));
            primary = std::move(outcome.primary);
            continue;
        }
        logger.error("Client closed with error {}", outcome.error.diagnostic());
        logger.info("Client closed, reconnecting");
        if (const auto moved = scheduler.attempt_ended(outcome.got_job)) {
            logger.warn("{}", switch_text(*moved, settings.pools));
        }
        pause.expires_after(kPause);
        co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
}

}  // namespace

asio::awaitable<RunOutcome> connection_run(const MiningSettings& settings, std::size_t pool, bool probe_primary,
                                           const plugin_host::PluginRegistry& registry, miner::DeviceSlots& devices,
                                           std::unique_ptr<stratum::StratumSession> session) {
    RunOutcome outcome;
    if (!session) {
        // No coordinator exists yet, so a failure here has no threads to stop.
        auto opened = co_await open_session(settings.pools[pool], settings);
        if (!opened) {
            outcome.error = std::move(opened).error();
            co_return outcome;
        }
        session = std::move(opened).value();
    }

    auto executor = co_await asio::this_coro::executor;
    auto coordinator = std::make_unique<miner::MinerCoordinator>(
        executor, session->share_sender(), settings.num_threads, registry.worker_factories(), &devices,
        settings.session.status.get());
    std::shared_ptr<PrimaryProbe> probe;
    if (probe_primary) {
        probe = PrimaryProbe::start(executor, settings, *session);
    }
    stratum::ListenEnd ended = co_await session->listen(*coordinator);
    outcome.error = std::move(ended.reason);
    outcome.got_job = ended.job_received;

    // Threads first (they hold share senders into the session), then the session's
    // connection, closed before anything else happens (listen() has already reset
    // one that failed).
    coordinator->shutdown();
    coordinator.reset();
    co_await session->close();
    if (probe) outcome.primary = probe->finish();
    session.reset();
    co_return outcome;
}

asio::awaitable<void> connection_loop(const MiningSettings& settings, const plugin_host::PluginRegistry& registry) {
    // The loop and its probe of the primary share state: one strand keeps them apart.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_await asio::co_spawn(strand, run_loop(settings, registry), asio::use_awaitable);
}

}  // namespace zelvo::app
