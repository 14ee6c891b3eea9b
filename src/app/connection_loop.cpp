// The endless connection loop: one session and one coordinator per connection,
// torn down completely before the next attempt. This is where the pool side
// (src/stratum) and the mining side (src/miner) meet.
#include "app/connection_loop.hpp"

#include <chrono>
#include <memory>
#include <thread>

#include <asio/this_coro.hpp>

#include "logging/log.hpp"
#include "miner/coordinator.hpp"
#include "stratum/session.hpp"

namespace zelvo::app {

asio::awaitable<Error> connection_run(const MiningSettings& settings, const plugin_host::PluginRegistry& registry,
                                      miner::DeviceSlots& devices) {
    std::string pool_address = settings.pool_address;
    std::string mining_address = settings.mining_address;

    stratum::SessionSettings session_settings;
    session_settings.status = settings.status;

    auto connected = co_await stratum::StratumSession::connect(std::move(pool_address), std::move(mining_address),
                                                               std::move(session_settings));
    if (!connected) co_return std::move(connected).error();
    std::unique_ptr<stratum::StratumSession> session = std::move(connected).value();

    // No coordinator exists yet, so a failure here has no threads to stop.
    if (auto registered = co_await session->register_client(); !registered) {
        co_return std::move(registered).error();
    }

    auto coordinator = std::make_unique<miner::MinerCoordinator>(
        co_await asio::this_coro::executor, session->share_sender(), settings.num_threads,
        registry.worker_factories(), &devices, settings.status.get());
    Error error = co_await session->listen(*coordinator);

    // Threads first (they hold share senders into the session), then the session.
    coordinator->shutdown();
    coordinator.reset();
    session.reset();
    co_return error;
}

asio::awaitable<void> connection_loop(const MiningSettings& settings, const plugin_host::PluginRegistry& registry) {
    auto& logger = log::get(log::targets::app);
    miner::DeviceSlots devices;
    for (;;) {
        Error error = co_await connection_run(settings, registry, devices);
        logger.error("Client closed with error {}", error.diagnostic());
        logger.info("Client closed, reconnecting");
        // A plain pause of this thread between attempts: no retry limit, no back-off.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

}  // namespace zelvo::app
