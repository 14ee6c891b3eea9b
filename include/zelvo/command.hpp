// The command-line definition and the parsed options, as plain data.
//
// The miner builds a CommandDefinition with its own options, hands it to every
// plug-in's _plugin_create (which appends options and hands it back), then parses
// the command line against it. Nothing here holds code: validators are named
// checks that the host's parser runs, so no function of a plug-in library is
// stored in the definition and the definition may safely outlive any library.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {

// Checks the host's parser applies to every value of an option at parse time.
// A rejected value ends parsing with the parser's invalid-value error, whose
// reason is the check's text.
enum class ValueCheck : std::uint8_t {
    none,
    u16,     // decimal digits with an optional leading "+", 0..65535
             // ("cannot parse integer from empty string", "invalid digit found in string",
             //  "number too large to fit in target type")
    f32,     // a 32-bit float literal ("cannot parse float from empty string", "invalid float literal")
    one_of,  // exactly one of `choices`, case-sensitive ("Unknown string")
};

struct OptionSpec {
    std::string id;          // key under which ParsedOptions holds the value
    std::string long_name;   // typed after "--"; may be empty
    char short_name = 0;     // typed after "-"; 0 for none
    std::string value_name;  // empty: a flag that takes no value
    bool multiple = false;   // may repeat; one occurrence may carry a comma-separated list
    std::optional<std::string> default_value;
    bool required = false;
    std::string help;       // brief help (-h)
    std::string long_help;  // full help (--help); empty: same as `help`
    ValueCheck check = ValueCheck::none;
    std::vector<std::string> choices;  // for ValueCheck::one_of
    // Ids of options whose presence on the command line lifts `required`.
    std::vector<std::string> required_unless;
};

struct CommandDefinition {
    std::string name;     // shown in usage and version output
    std::string version;
    std::string about;
    std::vector<OptionSpec> options;  // in declaration order; plug-ins append
};

// The parser's result. Values are kept as the texts typed (or the default), so
// that every reader converts and validates them itself.
struct ParsedOptions {
    struct Entry {
        std::vector<std::string> values;  // all values of all occurrences, in order
        unsigned occurrences = 0;         // 0 when only the default applies
    };
    std::map<std::string, Entry> entries;  // by option id; options neither given nor defaulted are absent

    // Given on the command line (flags), or given or defaulted (options with values).
    bool is_present(const std::string& id) const { return entries.count(id) != 0; }

    // The first value, if any.
    std::optional<std::string> value_of(const std::string& id) const {
        auto it = entries.find(id);
        if (it == entries.end() || it->second.values.empty()) return std::nullopt;
        return it->second.values.front();
    }

    // Every value in order, if any.
    std::optional<std::vector<std::string>> values_of(const std::string& id) const {
        auto it = entries.find(id);
        if (it == entries.end() || it->second.values.empty()) return std::nullopt;
        return it->second.values;
    }
};

}  // namespace zelvo
