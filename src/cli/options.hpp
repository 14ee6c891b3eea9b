// The program's command line: its definition, the parse, the MinerOptions record
// and the pool-address normalisation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "zelvo/command.hpp"

namespace zelvo::cli {

// The program's own four options (debug, mining-address, pool-address, num-threads).
CommandDefinition command_definition();

// Help or version printed (status 0), or a command-line error (status 2).
struct ParseExit {
    int status = 0;
    std::string text;  // what the parser prints (stdout for status 0, stderr otherwise)
};

// args: the process command line, program name first.
std::variant<ParsedOptions, ParseExit> parse(const CommandDefinition& definition,
                                             const std::vector<std::string>& args);

struct MinerOptions {
    std::string mining_address;
    std::string pool_address;
    std::optional<std::uint16_t> num_threads;
    bool debug = false;
};

// Fails only on a bad thread count ("Invalid value for num-threads: " + reason).
Result<MinerOptions> extract_miner_options(const ParsedOptions& options);

// "stratum+tcp://host[:port]" or "host[:port]" -> "host:port" (":5555" by default).
Result<std::string> normalize_pool_address(std::string_view address);

}  // namespace zelvo::cli
