// A build without the HTTP API (ZELVO_WITH_API=OFF): its options are refused.
#include "app/api_host.hpp"

#include <string>

namespace zelvo::app {

Result<void> check_api_available(const ParsedOptions& options) {
    for (const char* option : {cli::kApiBind, cli::kApiToken, cli::kApiTokenFile}) {
        if (options.value_of(option)) {
            return Error::msg("--" + std::string(option) + ": the HTTP API is not available in this build");
        }
    }
    return {};
}

// No verdict to go by: the watchdog is fed while the miner runs.
bool healthy(const status::StatusSnapshot&, std::chrono::seconds) { return true; }

// Looks at api_bind alone, so a token by itself passes here and is refused only by
// check_api_available. Without a bind address the result is success with a null pointer.
Result<std::unique_ptr<ApiHost>> start_api(const cli::MinerOptions& options, std::shared_ptr<status::StatusStore>,
                                           asio::any_io_executor) {
    if (!options.api_bind) return std::unique_ptr<ApiHost>();
    return Error::msg("--api-bind: the HTTP API is not available in this build");
}

}  // namespace zelvo::app
