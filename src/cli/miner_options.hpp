// zelvo_miner's own command line: the options it declares (plug-ins append theirs
// after these) and the MinerOptions record read back from the parse. A new miner
// option is declared in command_definition() and read in extract_miner_options();
// the pool options are checked further in pool_options.hpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/service_options.hpp"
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
inline constexpr const char* kApiBind = "api-bind";
inline constexpr const char* kApiToken = "api-token";
inline constexpr const char* kApiTokenFile = "api-token-file";
inline constexpr const char* kBench = "bench";
inline constexpr const char* kBenchJson = "bench-json";

// The program's name, version and about text with its options, in this order:
// debug, mining-address, pool-address, num-threads, the connection options
// (pool-timeout, pool-connect-timeout, pool-retries, pool-primary-retry,
// tls-fingerprint, tls-insecure), api-bind, api-token, api-token-file, the
// options of service_options.hpp, bench, bench-json.
CommandDefinition command_definition();

// Where the local HTTP API listens.
struct ApiEndpoint {
    std::string host;  // a name, an IPv4 address, or an IPv6 address without brackets
    std::uint16_t port = 0;  // 0: any free port
    friend bool operator==(const ApiEndpoint&, const ApiEndpoint&) = default;
};

// "HOST:PORT", an IPv6 address in brackets ("[::1]:4067"). The reason on failure.
Result<ApiEndpoint> parse_api_endpoint(std::string_view text);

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
    std::optional<ApiEndpoint> api_bind;
    // Secret: never logged, never part of an error message. From --api-token or
    // read from the file --api-token-file names.
    std::optional<std::string> api_token;
    std::optional<std::string> api_token_file;
    std::optional<std::uint64_t> bench_count;  // --bench: benchmark instead of mining
    std::optional<std::string> bench_json;     // where --bench also writes its results
    ServiceOptions service;
};

// Fails on a bad number ("Invalid value for <id>: " + reason), a bad API address,
// API token or benchmark count (likewise for api-bind, api-token and bench), an
// API token file that cannot be read or holds no usable token, on a token without
// an API or from two places, on --bench-json without --bench, and as
// extract_service_options does.
Result<MinerOptions> extract_miner_options(const ParsedOptions& options);

// How long the pool may go without sending a job before the miner counts as
// unhealthy: --pool-timeout, or 120 s when that is off.
std::chrono::seconds pool_time_limit(const MinerOptions& options);

}  // namespace zelvo::cli
