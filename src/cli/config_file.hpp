// Settings in a file: a JSON object (comments allowed) whose keys are the long
// option names, plug-in options included, and whose values are what the command
// line takes: a text or a number for an option with a value, true or false for a
// flag, a list (or one value) for an option that takes several. Every value goes
// through the option's own check, and the command line wins over the file: an
// option given there replaces the file's value (or list) whole.
//
//   {
//     "mining-address": "zelvomine1...",
//     "pool": ["stratum+ssl://a:5556", "b:5555"],   // the primary first
//     "threads": 4,
//     "opencl-device": [0, 1]
//   }
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command_line.hpp"
#include "zelvo/command.hpp"

namespace zelvo::cli {

// The options `path` gives, as read_arguments gives them (no defaults). A file that
// cannot be read or is not a JSON object, an unknown key, a value of the wrong
// type and a value the option's check refuses end in a parse error (status 2)
// that names the file, and the key where there is one.
std::variant<ParsedOptions, ParseExit> read_config_file(const CommandDefinition& definition, const std::string& path);

// The same from the text of a file, for the file's name in the messages.
std::variant<ParsedOptions, ParseExit> read_config_text(const CommandDefinition& definition, std::string_view text,
                                                        const std::string& name);

// `file` with every option of `command_line` in place of the file's.
ParsedOptions overlay(ParsedOptions file, const ParsedOptions& command_line);

// read_arguments; the file the option `config_id` names, when it is given; the
// command line over it; complete.
std::variant<ParsedOptions, ParseExit> parse_with_config(const CommandDefinition& definition,
                                                         const std::vector<std::string>& args,
                                                         const std::string& config_id);

}  // namespace zelvo::cli
