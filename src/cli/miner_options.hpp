// zelvo_miner's own command line: the options it declares (plug-ins append theirs
// after these), the MinerOptions record read back from the parse, and the
// pool-address normalisation. A new miner option is declared in
// command_definition() and read in extract_miner_options().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "zelvo/command.hpp"

namespace zelvo::cli {

// Option ids, the keys of ParsedOptions.
inline constexpr const char* kDebug = "debug";
inline constexpr const char* kMiningAddress = "mining-address";
inline constexpr const char* kPoolAddress = "pool-address";
inline constexpr const char* kNumThreads = "num-threads";
inline constexpr const char* kBench = "bench";
inline constexpr const char* kBenchJson = "bench-json";

// The program's name, version and about text with its options, in this order:
// debug, mining-address, pool-address, num-threads, bench, bench-json.
CommandDefinition command_definition();

struct MinerOptions {
    std::string mining_address;
    std::string pool_address;
    std::optional<std::uint16_t> num_threads;
    bool debug = false;
    std::optional<std::uint64_t> bench_count;  // --bench: benchmark instead of mining
    std::optional<std::string> bench_json;     // where --bench also writes its results
};

// Fails on a bad thread count or benchmark count ("Invalid value for num-threads: "
// + reason, the same for bench) and on --bench-json without --bench.
Result<MinerOptions> extract_miner_options(const ParsedOptions& options);

// "stratum+tcp://host[:port]" or "host[:port]" -> "host:port" (":5555" by default).
Result<std::string> normalize_pool_address(std::string_view address);

}  // namespace zelvo::cli
