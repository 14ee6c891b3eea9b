// The command-line engine: a CommandDefinition (plain data, which plug-ins append to)
// is parsed with CLI11 into ParsedOptions, or ends in a ParseExit for help, version
// and parse errors. Nothing here knows the miner's own options (miner_options.hpp).
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "zelvo/command.hpp"

namespace zelvo::cli {

// Help or version printed (status 0), or a command-line error (status 2).
struct ParseExit {
    int status = 0;
    std::string text;  // what the parser prints (stdout for status 0, stderr otherwise)
};

// args: the process command line, program name first. Values are checked with each
// option's ValueCheck; "--name=" gives the empty value, as "--name ''" does.
std::variant<ParsedOptions, ParseExit> parse(const CommandDefinition& definition,
                                             const std::vector<std::string>& args);

// A flag whose long name is its id.
OptionSpec flag(std::string id, char short_name, std::string help);

// An option that takes one value.
OptionSpec valued(std::string id, std::string long_name, char short_name, std::string value_name, std::string help);

// A value that a reader of ParsedOptions refuses: "Invalid value for {id}: {reason}",
// shown in diagnostics as a command-line error of the value-validation kind.
Error invalid_value(std::string_view id, std::string_view reason);

}  // namespace zelvo::cli
