// zelvo_miner's own command line: the options it declares (plug-ins append theirs
// after these) and the MinerOptions record read back from the parse. A new miner
// option is declared in command_definition() and read in extract_miner_options();
// the pool options are checked further in pool_options.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "zelvo/command.hpp"

namespace zelvo::cli {

// Option ids, the keys of ParsedOptions.
inline constexpr const char* kDebug = "debug";
inline constexpr const char* kMiningAddress = "mining-address";
inline constexpr const char* kPoolAddress = "pool-address";
inline constexpr const char* kNumThreads = "num-threads";
inline constexpr const char* kPoolTimeout = "pool-timeout";
inline constexpr const char* kPoolConnectTimeout = "pool-connect-timeout";
inline constexpr const char* kPoolRetries = "pool-retries";
inline constexpr const char* kPoolPrimaryRetry = "pool-primary-retry";
inline constexpr const char* kTlsFingerprint = "tls-fingerprint";
inline constexpr const char* kTlsInsecure = "tls-insecure";

// The program's name, version and about text with its options, in this order:
// debug, mining-address, pool-address, num-threads, then the connection options
// (pool-timeout, pool-connect-timeout, pool-retries, pool-primary-retry,
// tls-fingerprint, tls-insecure).
CommandDefinition command_definition();

struct MinerOptions {
    std::string mining_address;
    std::vector<std::string> pool_addresses;  // as typed, the primary first
    std::optional<std::uint16_t> num_threads;
    bool debug = false;
    // Seconds; 0 turns the limit (or the return to the primary) off.
    std::uint16_t pool_timeout = 120;
    std::uint16_t pool_connect_timeout = 10;
    std::uint16_t pool_primary_retry = 300;
    std::uint16_t pool_retries = 3;  // at least 1
    std::vector<std::string> tls_fingerprints;  // as typed
    bool tls_insecure = false;
};

// Fails on a bad number ("Invalid value for <id>: " + reason).
Result<MinerOptions> extract_miner_options(const ParsedOptions& options);

}  // namespace zelvo::cli
