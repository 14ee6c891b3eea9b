#include "cli/miner_options.hpp"

#include <utility>

#include "cli/command_line.hpp"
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
    d.options.push_back(std::move(mining));

    auto pool = valued(kPoolAddress, "pool", 's', "POOL_ADDRESS",
                       "The pool bridge (stratum-bridge) to take work from, as host:port");
    pool.default_value = kDefaultPoolAddress;
    d.options.push_back(std::move(pool));

    // The bracketed default is text only: start-up turns an absent count into 0.
    d.options.push_back(
        valued(kNumThreads, "threads", 't', "NUM_THREADS", "Amount of CPU miner threads to launch [default: 0]"));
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
