// The endless connection loop: connect, mine until the connection ends, report,
// wait one second, connect again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "common/error.hpp"
#include "miner/device_slots.hpp"
#include "plugin_host/plugin_host.hpp"
#include "status/status_store.hpp"

namespace zelvo::app {

struct MiningSettings {
    std::string pool_address;     // host:port, normalised
    std::string mining_address;
    std::uint16_t num_threads = 0;
    // What the session and the miner report to, for the whole process; may be none.
    std::shared_ptr<status::StatusStore> status;
};

// One connection: connect, register, coordinator, listen, shutdown. Always ends
// with an error. `devices` outlives the connection: a device thread left behind by
// one connection keeps its device until it ends.
asio::awaitable<Error> connection_run(const MiningSettings& settings,
                                      const plugin_host::PluginRegistry& registry, miner::DeviceSlots& devices);

// For ever: connection_run, log how it ended, sleep one second.
asio::awaitable<void> connection_loop(const MiningSettings& settings,
                                      const plugin_host::PluginRegistry& registry);

}  // namespace zelvo::app
