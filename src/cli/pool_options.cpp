/*
 * Parses the address and fingerprint texts, checks the TLS choices against each other and against
 * the build, then converts the plain second counts to durations. The first problem found ends the
 * work, so a bad address is reported ahead of a bad fingerprint.
 */
#include "cli/pool_options.hpp"

#include <algorithm>
#include <string>

#include "cli/command_line.hpp"
#include "net/fingerprint.hpp"
#include "net/tls.hpp"

namespace zelvo::cli {

Result<PoolOptions> pool_options(const MinerOptions& options) {
    PoolOptions out;
    for (const auto& text : options.pool_addresses) {
        auto address = net::parse_pool_address(text);
        if (!address) return std::move(address).error();
        out.pools.push_back(std::move(address).value());
    }

    for (const auto& text : options.tls_fingerprints) {
        auto fingerprint = net::parse_fingerprint(text);
        // The parser's reason is wrapped with the option's name, whereas an address error above is
        // passed on as it is.
        if (!fingerprint) return invalid_value(kTlsFingerprint, fingerprint.error().display());
        out.connection.tls.fingerprints.push_back(*fingerprint);
    }
    out.connection.tls.insecure = options.tls_insecure;
    if (options.tls_insecure && !options.tls_fingerprints.empty())
        return Error::msg("--tls-fingerprint and --tls-insecure exclude each other");
    // Either TLS option asks for TLS even if no address does, so a build without it fails here and
    // not at the first connection.
    const bool wants_tls = options.tls_insecure || !options.tls_fingerprints.empty() ||
                           std::any_of(out.pools.begin(), out.pools.end(), [](const auto& p) { return p.tls; });
    if (wants_tls && !net::tls_available()) return Error::msg(std::string(net::tls_unavailable_text));

    out.connection.time_limit = std::chrono::seconds(options.pool_connect_timeout);
    out.pool_timeout = std::chrono::seconds(options.pool_timeout);
    out.retries = options.pool_retries;
    out.primary_retry = std::chrono::seconds(options.pool_primary_retry);
    return out;
}

}  // namespace zelvo::cli
