// The command-line engine: a CommandDefinition (plain data, which plug-ins append to)
// is parsed with CLI11 into ParsedOptions, or ends in a ParseExit for help, version
// and parse errors. Nothing here knows the miner's own options (miner_options.hpp).
#pragma once

#include <optional>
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
// read_arguments, then complete.
std::variant<ParsedOptions, ParseExit> parse(const CommandDefinition& definition,
                                             const std::vector<std::string>& args);

// The options the command line gives, checked, without defaults (every entry has
// at least one occurrence); help, version and parse errors as ParseExit.
std::variant<ParsedOptions, ParseExit> read_arguments(const CommandDefinition& definition,
                                                      const std::vector<std::string>& args);

// The options given, with the defaults of those not given, once every required
// option is there.
std::variant<ParsedOptions, ParseExit> complete(const CommandDefinition& definition, ParsedOptions given);

// What the parser says when `occurrence` (one value, or a comma-separated list for
// a `multiple` option) fails the option's check:
// "invalid value 'x' for '--pool-timeout <SECONDS>': invalid digit found in string".
std::optional<std::string> refusal(const OptionSpec& option, const std::string& occurrence);

// The values one occurrence carries: a comma-separated list for `multiple` options.
std::vector<std::string> values_of_occurrence(const OptionSpec& option, const std::string& occurrence);

// "error: <message>", the usage line and the hint to --help, status 2.
ParseExit parse_error(const CommandDefinition& definition, std::string_view message);

// A flag whose long name is its id.
OptionSpec flag(std::string id, char short_name, std::string help);

// An option that takes one value.
OptionSpec valued(std::string id, std::string long_name, char short_name, std::string value_name, std::string help);

// A value that a reader of ParsedOptions refuses: "Invalid value for {id}: {reason}",
// shown in diagnostics as a command-line error of the value-validation kind.
Error invalid_value(std::string_view id, std::string_view reason);

}  // namespace zelvo::cli
