#include "cli/miner_options.hpp"

#include <utility>

#include "cli/command_line.hpp"
#include "cli/nonce_count.hpp"
#include "zelvo/value_check.hpp"

namespace zelvo::cli {
namespace {

constexpr const char* kDefaultPoolAddress = "127.0.0.1:5555";
constexpr std::string_view kDefaultPort = ":5555";

}  // namespace

CommandDefinition command_definition() {
    CommandDefinition d;
    d.name = "zelvo-miner";
    d.version = "0.1.0";
    d.about = "A graphics-card and processor miner for Zelvo";

    d.options.push_back(flag(kDebug, 'd', "Enable debug logging level"));

    auto mining = valued(kMiningAddress, "mining-address", 'a', "MINING_ADDRESS",
                         "Where the rewards go: the wallet's mining key (zelvomine1...) or one of its private addresses");
    mining.required = true;
    mining.required_unless = {kBench};
    d.options.push_back(std::move(mining));

    auto pool = valued(kPoolAddress, "pool", 's', "POOL_ADDRESS",
                       "The pool bridge (stratum-bridge) to take work from, as host:port");
    pool.default_value = kDefaultPoolAddress;
    d.options.push_back(std::move(pool));

    // The bracketed default is text only: start-up turns an absent count into 0.
    d.options.push_back(
        valued(kNumThreads, "threads", 't', "NUM_THREADS", "Amount of CPU miner threads to launch [default: 0]"));

    auto bench = valued(kBench, "bench", 0, "COUNT",
                        "Benchmark instead of mining: every worker hashes nonces 0 to COUNT-1 of a fixed job "
                        "(2048, 250K, 10M)");
    bench.long_help =
        "Benchmark instead of mining: every worker hashes the nonces 0 to COUNT-1 of a fixed job, one worker\n"
        "after another (the processor threads as one worker, on every core unless --threads says otherwise),\n"
        "and their check values are compared with the processor's portable path. Exits with 0 when all\n"
        "agree, 1 when a worker is faulty. COUNT is a number with an optional K (thousand) or M (million)\n"
        "suffix: 2048, 250K, 10M. Needs no pool and no mining address";
    d.options.push_back(std::move(bench));
    d.options.push_back(
        valued(kBenchJson, "bench-json", 0, "FILE", "With --bench: write the results to FILE as JSON too"));
    return d;
}

Result<MinerOptions> extract_miner_options(const ParsedOptions& options) {
    MinerOptions out;
    out.debug = options.is_present(kDebug);
    out.mining_address = options.value_of(kMiningAddress).value_or("");
    out.pool_address = options.value_of(kPoolAddress).value_or(kDefaultPoolAddress);
    if (auto threads = options.value_of(kNumThreads)) {
        auto parsed = value_check::parse_u16(*threads);
        if (!parsed) return invalid_value(kNumThreads, parsed.reason);
        out.num_threads = *parsed.value;
    }
    if (auto count = options.value_of(kBench)) {
        auto parsed = parse_nonce_count(*count);
        if (!parsed) return invalid_value(kBench, parsed.reason);
        out.bench_count = *parsed.value;
    }
    out.bench_json = options.value_of(kBenchJson);
    if (out.bench_json && !out.bench_count) return invalid_value(kBenchJson, "it needs --bench");
    return out;
}

Result<std::string> normalize_pool_address(std::string_view address) {
    std::string result(address);
    if (auto pos = address.find("://"); pos != std::string_view::npos) {
        const std::string_view scheme = address.substr(0, pos);
        if (scheme != "stratum+tcp")
            return Error::msg("zelvo-miner takes its work from a pool bridge (stratum+tcp://), not " +
                              std::string(scheme) + "://");
        result = std::string(address.substr(pos + 3));
    }
    if (result.find(':') == std::string::npos) result += kDefaultPort;
    return result;
}

}  // namespace zelvo::cli
