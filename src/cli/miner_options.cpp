#include "cli/miner_options.hpp"

#include <utility>

#include "cli/command_line.hpp"
#include "cli/nonce_count.hpp"
#include "cli/small_file.hpp"
#include "zelvo/value_check.hpp"

namespace zelvo::cli {
namespace {

// Serves as the parser's default for --pool and again as the fallback in extract_miner_options(),
// for a ParsedOptions that has no pool entry.
constexpr const char* kDefaultPoolAddress = "127.0.0.1:5555";
constexpr std::chrono::seconds kPoolTimeLimit{120};

OptionSpec seconds(const char* id, std::string default_value, std::string help) {
    // The id doubles as the long name, and 0 means no short name. The u16 check limits what the
    // user types to 65535 but does not cover default_value, which the parser stores unchecked.
    OptionSpec o = valued(id, id, 0, "SECONDS", std::move(help));
    o.check = ValueCheck::u16;
    o.default_value = std::move(default_value);
    return o;
}

// The value of a u16 option (checked by the parser already, so a failure here
// means a default that is no number).
Result<std::uint16_t> u16_of(const ParsedOptions& options, const char* id, std::uint16_t absent) {
    const auto text = options.value_of(id);
    if (!text) return absent;
    auto parsed = value_check::parse_u16(*text);
    if (!parsed) return invalid_value(id, parsed.reason);
    return *parsed.value;
}

// A bearer token travels in a header: visible ASCII only, no spaces.
bool usable_token(std::string_view token) {
    for (const char c : token) {
        // Bytes above 0x7F are refused whether char is signed or not: they are either negative,
        // and so below the space, or greater than '~'.
        if (c <= ' ' || c > '~') return false;
    }
    return !token.empty();
}

// The file's first line, without the line break and surrounding blanks; the
// content never goes into a message.
Result<std::string> read_token_file(const std::string& path) {
    // A token is short: only the start of a large file is read.
    auto read = read_small_file(path, 64 * 1024);
    if (!read) return Error::msg("cannot read " + path + ": " + read.error().display());
    std::string text = std::move(read).value();
    text = text.substr(0, text.find_first_of("\r\n"));
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return Error::msg(path + " holds no token");
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    return text;
}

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
    pool.long_help = pool.help +
                     ".\n"
                     "stratum+tcp://host:port (or host:port) for plain TCP, stratum+ssl://host:port (or stratum+tls://)\n"
                     "for TLS; IPv6 addresses in brackets, [::1]:5555; without a port, 5555.\n"
                     "Several pools: repeat the option or separate them by commas. The first is the primary,\n"
                     "the others are backups, tried in order after --pool-retries failed attempts.";
    pool.multiple = true;
    pool.default_value = kDefaultPoolAddress;
    d.options.push_back(std::move(pool));

    // The bracketed default is text only: start-up turns an absent count into 0.
    d.options.push_back(
        valued(kNumThreads, "threads", 't', "NUM_THREADS", "Amount of CPU miner threads to launch [default: 0]"));

    d.options.push_back(seconds(kPoolTimeout, "120",
                                "End the connection when the pool sends nothing, or leaves a share unanswered, "
                                "for this long (0: never)"));
    d.options.push_back(seconds(kPoolConnectTimeout, "10",
                                "Time limit for look-up, connection and TLS handshake (0: none)"));
    auto retries = seconds(kPoolRetries, "3", "Failed attempts in a row before moving on to the next pool");
    retries.value_name = std::string("N");  // a literal here trips a false -Wrestrict in g++ 12
    d.options.push_back(std::move(retries));
    d.options.push_back(seconds(kPoolPrimaryRetry, "300",
                                "While on a backup pool, try the primary again this often (0: never)"));

    auto fingerprint = valued(kTlsFingerprint, kTlsFingerprint, 0, "HEX",
                              "Accept the TLS pool whose certificate has this SHA-256 fingerprint, instead of checking "
                              "it against the system's trusted certificates");
    fingerprint.long_help = fingerprint.help +
                            ".\n64 hexadecimal digits, colons between pairs allowed; several for several pools.\n"
                            "openssl s_client -connect host:port </dev/null 2>/dev/null | "
                            "openssl x509 -noout -fingerprint -sha256\nprints it.";
    fingerprint.multiple = true;
    d.options.push_back(std::move(fingerprint));
    d.options.push_back(flag(kTlsInsecure, 0, "Do not check the TLS pool's certificate at all (warns at every connection)"));

    auto api = valued(kApiBind, "api-bind", 0, "HOST:PORT",
                      "Serve the local HTTP API (summary, Prometheus metrics, health) on HOST:PORT, e.g. 127.0.0.1:4067");
    api.long_help = api.help + "; port 0 takes any free port. Off unless given";
    d.options.push_back(std::move(api));
    d.options.push_back(valued(kApiToken, "api-token", 0, "TOKEN",
                               "Require the header 'Authorization: Bearer TOKEN' on every API request"));
    d.options.push_back(valued(kApiTokenFile, kApiTokenFile, 0, "FILE",
                               "The same with the token read from FILE (other users cannot read it there)"));
    add_service_options(d);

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
    out.pool_addresses = options.values_of(kPoolAddress).value_or(std::vector<std::string>{kDefaultPoolAddress});
    if (auto threads = options.value_of(kNumThreads)) {
        auto parsed = value_check::parse_u16(*threads);
        if (!parsed) return invalid_value(kNumThreads, parsed.reason);
        out.num_threads = *parsed.value;
    }
    for (auto [id, field] : {std::pair{kPoolTimeout, &out.pool_timeout},
                             std::pair{kPoolConnectTimeout, &out.pool_connect_timeout},
                             std::pair{kPoolRetries, &out.pool_retries},
                             std::pair{kPoolPrimaryRetry, &out.pool_primary_retry}}) {
        auto value = u16_of(options, id, *field);
        if (!value) return std::move(value).error();
        *field = *value;
    }
    if (out.pool_retries == 0) return invalid_value(kPoolRetries, "must be 1 or more");
    out.tls_fingerprints = options.values_of(kTlsFingerprint).value_or(std::vector<std::string>{});
    out.tls_insecure = options.is_present(kTlsInsecure);
    if (auto bind = options.value_of(kApiBind)) {
        auto endpoint = parse_api_endpoint(*bind);
        if (!endpoint) return invalid_value(kApiBind, endpoint.error().display());
        out.api_bind = std::move(endpoint).value();
    }
    out.api_token_file = options.value_of(kApiTokenFile);
    if (out.api_token_file && options.is_present(kApiToken))
        return Error::msg("--api-token and --api-token-file exclude each other");
    std::optional<std::string> token = options.value_of(kApiToken);
    if (out.api_token_file) {
        auto read = read_token_file(*out.api_token_file);
        if (!read) return invalid_value(kApiTokenFile, read.error().display());
        token = std::move(read).value();
    }
    if (token) {
        if (!usable_token(*token)) {
            return invalid_value(out.api_token_file ? kApiTokenFile : kApiToken,
                                 "the token must be one or more visible ASCII characters, without spaces");
        }
        if (!out.api_bind) return Error::msg("--api-token protects the API, which only --api-bind turns on");
        out.api_token = std::move(*token);
    }

    if (auto count = options.value_of(kBench)) {
        auto parsed = parse_nonce_count(*count);
        if (!parsed) return invalid_value(kBench, parsed.reason);
        out.bench_count = *parsed.value;
    }
    out.bench_json = options.value_of(kBenchJson);
    if (out.bench_json && !out.bench_count) return invalid_value(kBenchJson, "it needs --bench");
    auto service = extract_service_options(options);
    if (!service) return std::move(service).error();
    out.service = std::move(service).value();
    return out;
}

Result<ApiEndpoint> parse_api_endpoint(std::string_view text) {
    const Error expected = Error::msg("expected HOST:PORT, such as 127.0.0.1:4067");
    // The last colon separates the port, so "[::1]:4067" splits into "[::1]" and "4067" despite
    // the colons inside the address.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return expected;
    std::string_view host = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        // Without brackets the port cannot be told from the last group of the address: "::1:4067"
        // would leave the host "::1", and a bare "::1" the host ":".
        return Error::msg("write an IPv6 address in brackets, such as [::1]:4067");
    }
    // Comes after the brackets are removed, so that "[]:4067" is refused along with ":4067".
    if (host.empty()) return expected;
    const auto number = value_check::parse_u16(port);
    // The extra test turns away a signed port such as "+80", whatever parse_u16() makes of the
    // sign.
    if (!number || port.starts_with('+')) return Error::msg("the port must be a number from 0 to 65535");
    return ApiEndpoint{std::string(host), *number.value};
}

std::chrono::seconds pool_time_limit(const MinerOptions& options) {
    // A pool_timeout of 30 gives 30 s, while 0 gives the fixed limit, since a limit of zero
    // seconds would count as exceeded at once.
    return options.pool_timeout > 0 ? std::chrono::seconds(options.pool_timeout) : kPoolTimeLimit;
}

}  // namespace zelvo::cli
