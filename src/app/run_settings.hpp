// Everything the options of a run say, read and checked in one place, for the
// start-up and again for each reload: the miner's options, the pool options, the
// thread count, and what the connection loop and the logging are given of them.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "app/mining_settings.hpp"
#include "cli/miner_options.hpp"
#include "cli/pool_options.hpp"
#include "common/error.hpp"
#include "logging/log.hpp"
#include "status/status_store.hpp"
#include "zelvo/command.hpp"

namespace zelvo::app {

struct RunSettings {
    cli::MinerOptions options;
    cli::PoolOptions pools;
    // Processor threads: as given; 0 when absent, but for --bench, which measures
    // what mining could use: one per listed processor or per core.
    std::uint16_t num_threads = 0;
};

// The errors of extract_miner_options, pool_options and check_affinity.
Result<RunSettings> read_run_settings(const ParsedOptions& parsed);

// What the connection loop takes; `status` is the process's store.
MiningSettings mining_settings(const RunSettings& run, std::shared_ptr<status::StatusStore> status);

// Logging as the environment and the options' --debug and --log-filter say.
void init_logging(const cli::MinerOptions& options);

}  // namespace zelvo::app
