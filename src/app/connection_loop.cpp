// Placeholder until the Stratum connection loop lands: start-up runs to the end,
// then the miner says plainly that it cannot mine yet.
#include "app/connection_loop.hpp"

#include "logging/log.hpp"

namespace zelvo::app {

asio::awaitable<Error> connection_run(const MiningSettings&, const plugin_host::PluginRegistry&) {
    co_return Error::msg("Mining is not available in this build yet");
}

asio::awaitable<void> connection_loop(const MiningSettings& settings, const plugin_host::PluginRegistry& registry) {
    Error error = co_await connection_run(settings, registry);
    log::get(log::targets::app).error("{}", error.display());
}

}  // namespace zelvo::app
