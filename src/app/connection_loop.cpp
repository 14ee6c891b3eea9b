// The endless connection loop: one session and one coordinator per connection,
// torn down completely, socket closed, before the next attempt. This is where the
// pool side (src/stratum) and the mining side (src/miner) meet.
#include "app/connection_loop.hpp"

#include <chrono>
#include <memory>
#include <tuple>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "app/pool_scheduler.hpp"
#include "app/pool_session.hpp"
#include "app/primary_probe.hpp"
#include "app/stoppable_miner.hpp"
#include "logging/log.hpp"
#include "miner/coordinator.hpp"

namespace zelvo::app {

namespace {

constexpr auto kPause = std::chrono::seconds(1);

asio::awaitable<void> run_loop(MiningSettings settings, const plugin_host::PluginRegistry& registry,
                               LoopControl& control) {
    auto& logger = log::get(log::targets::app);
    miner::DeviceSlots devices;
    PoolScheduler scheduler(settings.pools.size(), settings.pool_retries);
    std::unique_ptr<stratum::StratumSession> primary;
    while (!control.stopping()) {
        if (auto renewed = control.take_renewal()) {
            // A reload: the pools may be others now, so everything starts afresh.
            if (primary) co_await primary->close();
            primary.reset();
            settings = std::move(*renewed);
            scheduler = PoolScheduler(settings.pools.size(), settings.pool_retries);
            logger.info("Connecting with the new settings");
        }
        const bool probe = scheduler.on_backup() && settings.primary_retry > std::chrono::steady_clock::duration::zero();
        RunOutcome outcome = co_await connection_run(settings, scheduler.current(), probe, registry, devices,
                                                     std::move(primary), control);
        if (control.stopping()) {
            if (outcome.primary) co_await outcome.primary->close();
            break;
        }
        if (control.renewal_waiting()) {
            primary = std::move(outcome.primary);  // closed as the renewal is taken
            continue;
        }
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
        co_await control.pause(kPause);
    }
}

}  // namespace

asio::awaitable<RunOutcome> connection_run(const MiningSettings& settings, std::size_t pool, bool probe_primary,
                                           const plugin_host::PluginRegistry& registry, miner::DeviceSlots& devices,
                                           std::unique_ptr<stratum::StratumSession> session, LoopControl& control) {
    RunOutcome outcome;
    if (!session) {
        // No coordinator exists yet, so a failure here has no threads to stop.
        auto opened = co_await open_session_unless_ended(settings.pools[pool], settings, control);
        if (!opened) {
            outcome.error = Error::msg("the connection attempt was left");
            co_return outcome;
        }
        if (!*opened) {
            outcome.error = std::move(*opened).error();
            co_return outcome;
        }
        session = std::move(*opened).value();
    }

    auto executor = co_await asio::this_coro::executor;
    StoppableMiner miner(std::make_unique<miner::MinerCoordinator>(
        executor, session->share_sender(), settings.num_threads, registry.worker_factories(), &devices,
        settings.session.status.get(), settings.placement));
    std::shared_ptr<PrimaryProbe> probe;
    if (probe_primary) {
        probe = PrimaryProbe::start(executor, settings, *session);
    }
    {
        // A stop or a reload: no more hashing, but the shares found so far still
        // get their answers before the connection closes in order.
        LoopControl::Subscriptions ending =
            control.on_end([&miner, &listening = *session, limit = settings.shutdown_timeout] {
                miner.stop();
                listening.finish(limit, Error::msg("the miner stopped in order"));
            });
        stratum::ListenEnd ended = co_await session->listen(miner);
        outcome.error = std::move(ended.reason);
        outcome.got_job = ended.job_received;
    }

    // Threads first (they hold share senders into the session), then the session's
    // connection, closed before anything else happens (listen() has already reset
    // one that failed).
    miner.stop();
    co_await session->close();
    if (probe) outcome.primary = probe->finish();
    session.reset();
    co_return outcome;
}

asio::awaitable<void> connection_loop(MiningSettings settings, const plugin_host::PluginRegistry& registry,
                                      LoopControl& control) {
    // The loop and its probe of the primary share state: one strand keeps them apart.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    // Named: g++ 12 destroys class-type temporaries among the arguments of a
    // coroutine call inside co_await twice.
    asio::awaitable<void> body = run_loop(std::move(settings), registry, control);
    co_await asio::co_spawn(strand, std::move(body), asio::use_awaitable);
}

}  // namespace zelvo::app
