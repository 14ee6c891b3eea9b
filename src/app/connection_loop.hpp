// The endless connection loop: connect, mine until the connection ends, report,
// wait one second, connect again; with several pools, the failover between them
// (pool_scheduler.hpp) and the return to the primary (primary_probe.hpp).
#pragma once

#include <memory>

#include <asio/awaitable.hpp>

#include "app/loop_control.hpp"
#include "app/mining_settings.hpp"
#include "common/error.hpp"
#include "miner/device_slots.hpp"
#include "plugin_host/plugin_host.hpp"
#include "stratum/session.hpp"

namespace zelvo::app {

struct RunOutcome {
    Error error;           // why the connection ended
    bool got_job = false;  // the pool sent a job: the attempt counts as a success
    // The primary's session, when a probe found the primary answering again.
    std::unique_ptr<stratum::StratumSession> primary;
};

// One connection to settings.pools[pool]: connect and register (or take over
// `session`, already registered), coordinator, listen, shutdown, then the
// connection closed in order. With `probe_primary`, the primary is probed beside
// it. `devices` outlives the connection: a device thread left behind by one
// connection keeps its device until it ends. A stop or a reload (`control`)
// leaves the connection attempt, or ends the mining: the threads stop, the pool's
// answers to the shares already found are awaited (settings.shutdown_timeout at
// most), then the connection closes in order. Runs on a strand.
asio::awaitable<RunOutcome> connection_run(const MiningSettings& settings, std::size_t pool, bool probe_primary,
                                           const plugin_host::PluginRegistry& registry, miner::DeviceSlots& devices,
                                           std::unique_ptr<stratum::StratumSession> session, LoopControl& control);

// Until the stop: connection_run, log how it ended, choose the pool, wait one
// second (an asynchronous wait: no runtime thread is held). After a reload it
// connects again at once with the new settings.
asio::awaitable<void> connection_loop(MiningSettings settings, const plugin_host::PluginRegistry& registry,
                                      LoopControl& control);

}  // namespace zelvo::app
