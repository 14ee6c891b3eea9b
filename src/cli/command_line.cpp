// The command-line engine over CLI11: the definition is plain data (plug-ins append
// to it), so the CLI11 application is built from it for one parse, and the help text
// is rendered from the same data.
#include "cli/command_line.hpp"

#include <algorithm>
#include <stdexcept>

#include <CLI/CLI.hpp>

#include "common/text.hpp"
#include "zelvo/value_check.hpp"

namespace zelvo::cli {

// The values one occurrence carries: a comma-separated list for `multiple` options.
std::vector<std::string> values_of_occurrence(const OptionSpec& o, const std::string& text) {
    if (!o.multiple) return {text};
    std::vector<std::string> values;
    std::string_view rest = text;
    for (;;) {
        // Empty pieces are kept, so that the value check gets to see them: "a,,b" gives "a", ""
        // and "b", and an empty text gives one empty value.
        const auto comma = rest.find(',');
        values.emplace_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) return values;
        rest.remove_prefix(comma + 1);
    }
}

namespace {

// Closes the messages of parse_error(); the one for an invalid command definition goes without it.
constexpr std::string_view kHelpHint = "\nFor more information try --help\n";

// Thrown from inside a CLI11 validator so that the whole message is ours.
class InvalidValue : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The empty value name is the only mark of a flag. It decides how parse() registers the option and
// whether its entry gets values.
bool is_flag(const OptionSpec& o) { return o.value_name.empty(); }

// "-s, --pool <POOL_ADDRESS>"
std::string option_label(const OptionSpec& o) {
    // The braces build a string of two characters; parentheses would read '-' as a repeat count.
    // Without a short name, two spaces here and two before "--" keep the long names aligned with
    // those after "-s, ".
    std::string label = o.short_name ? std::string{'-', o.short_name} : std::string("  ");
    if (!o.long_name.empty()) label += (o.short_name ? ", --" : "  --") + o.long_name;
    if (!is_flag(o)) label += " <" + o.value_name + ">" + (o.multiple ? "..." : "");
    return label;
}

// How the option is named in an error: "--pool <POOL_ADDRESS>".
std::string option_reference(const OptionSpec& o) {
    std::string name = o.long_name.empty() ? std::string{'-', o.short_name} : "--" + o.long_name;
    return is_flag(o) ? name : name + " <" + o.value_name + ">";
}

// " [required]", or " [required unless --bench]" for an option that another one
// makes optional.
std::string requirement(const OptionSpec& o, const std::vector<OptionSpec>& all) {
    if (!o.required) return {};
    std::string unless;
    for (const auto& id : o.required_unless) {
        const auto other = std::find_if(all.begin(), all.end(), [&id](const OptionSpec& x) { return x.id == id; });
        // An id that no option in the list carries is left out, so the text never names an option
        // the user cannot type.
        if (other == all.end()) continue;
        const std::string name = other->long_name.empty() ? std::string{'-', other->short_name} : "--" + other->long_name;
        // The first name found opens the clause and later ones extend it, as in " unless --bench
        // or --other".
        unless += (unless.empty() ? " unless " : " or ") + name;
    }
    return " [required" + unless + "]";
}

// The long text replaces the short one rather than following it, and an option without a long text
// shows its short one in both forms. Choices, default and requirement are appended to either.
std::string option_description(const OptionSpec& o, const std::vector<OptionSpec>& all, bool long_form) {
    std::string text = (long_form && !o.long_help.empty()) ? o.long_help : o.help;
    if (o.check == ValueCheck::one_of && !o.choices.empty()) {
        text += " [possible values: ";
        for (std::size_t i = 0; i < o.choices.size(); ++i) text += (i ? ", " : "") + o.choices[i];
        text += "]";
    }
    if (o.default_value) text += " [default: " + *o.default_value + "]";
    return text + requirement(o, all);
}

// Pads only the lines after the first; the caller has already placed the first one at the right
// column.
std::string indent_lines(std::string_view text, std::size_t width) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n') out.append(width, ' ');
    }
    return out;
}

// Works on a copy and serves the help text alone. parse() registers help and version with CLI11
// itself, so they never appear among the bound options or in ParsedOptions.
std::vector<OptionSpec> with_builtin_flags(const CommandDefinition& definition) {
    std::vector<OptionSpec> all = definition.options;
    all.push_back(flag("help", 'h', "Print help information"));
    all.push_back(flag("version", 'V', "Print version information"));
    return all;
}

// Names the required options even when another option can lift the requirement; the rest are
// covered by [OPTIONS]. The miner's own line reads "Usage: zelvo-miner [OPTIONS] --mining-address
// <MINING_ADDRESS>".
std::string usage_line(const CommandDefinition& definition) {
    std::string usage = "Usage: " + definition.name + " [OPTIONS]";
    for (const auto& o : definition.options)
        if (o.required) usage += " " + option_reference(o);
    return usage + "\n";
}

// -h: one line per option; --help: the label, then the (long) text indented below.
std::string render_help(const CommandDefinition& definition, bool long_form) {
    std::string out = definition.name + " " + definition.version + "\n";
    if (!definition.about.empty()) out += definition.about + "\n";
    out += "\n" + usage_line(definition) + "\nOptions:\n";
    const auto all = with_builtin_flags(definition);

    if (long_form) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (i) out += "\n";
            out += "  " + option_label(all[i]) + "\n";
            // The ten spaces written here and the width given to indent_lines() must stay equal,
            // or continuation lines shift against the first.
            out += "          " + indent_lines(option_description(all[i], all, true), 10) + "\n";
        }
        return out;
    }

    constexpr std::size_t kMaxColumn = 40;
    std::size_t column = 0;
    for (const auto& o : all) column = std::max(column, option_label(o).size());
    // The 4 covers the two leading spaces and a gap of at least two. A widest label of 37
    // characters puts the descriptions at column 41.
    column = std::min(column, kMaxColumn) + 4;
    for (const auto& o : all) {
        std::string label = "  " + option_label(o);
        out += label;
        // True only for labels longer than kMaxColumn. With the column at 44, a label of 45
        // characters takes 47 with its indent, so its description starts on the next line. This
        // also keeps the unsigned subtraction below from wrapping.
        if (label.size() + 2 > column) {
            out += "\n" + std::string(column, ' ');
        } else {
            out.append(column - label.size(), ' ');
        }
        out += indent_lines(option_description(o, all, false), column) + "\n";
    }
    return out;
}

// Gives the comma-separated form that CLI11 expects, such as "-s,--pool". The result is empty when
// the option has neither name, which parse() refuses.
std::string cli11_names(const OptionSpec& o) {
    std::string names;
    if (o.short_name) names = std::string{'-', o.short_name};
    if (!o.long_name.empty()) names += (names.empty() ? "--" : ",--") + o.long_name;
    return names;
}

// CLI11 reads "--name=" as "--name" alone and then takes the next argument, even
// another option, as the value (or fails when there is none). Typed that way the
// value is empty, so such an argument is handed over as "--name" and "". Only
// declared options with values are split; "--" ends the options.
std::vector<std::string> split_empty_values(const CommandDefinition& definition, std::vector<std::string> args) {
    std::vector<std::string> out;
    out.reserve(args.size());
    bool options_ended = false;
    for (auto& arg : args) {
        options_ended = options_ended || arg == "--";
        // The only '=' must be the last character, so "--name=a=" keeps its value "a=". The size
        // test leaves out "--=", which has no name.
        const bool empty_value = !options_ended && arg.size() > 3 && arg.starts_with("--") && arg.ends_with('=') &&
                                 arg.find('=') == arg.size() - 1;
        if (empty_value) {
            // Cuts the two dashes and the '=': "--pool=" has 7 characters, so 4 are taken from
            // position 2. The view points into arg, which therefore must not be moved before the
            // name has been used.
            const std::string_view name = std::string_view(arg).substr(2, arg.size() - 3);
            const bool takes_value = std::any_of(definition.options.begin(), definition.options.end(),
                                                 [&](const OptionSpec& o) { return !is_flag(o) && o.long_name == name; });
            if (takes_value) {
                out.push_back("--" + std::string(name));
                out.emplace_back();
                continue;
            }
        }
        out.push_back(std::move(arg));
    }
    return out;
}

}  // namespace

OptionSpec flag(std::string id, char short_name, std::string help) {
    OptionSpec o;
    // Has to copy before the next line moves id away. value_name stays empty, which is what makes
    // this a flag for is_flag().
    o.long_name = id;
    o.id = std::move(id);
    o.short_name = short_name;
    o.help = std::move(help);
    return o;
}

OptionSpec valued(std::string id, std::string long_name, char short_name, std::string value_name, std::string help) {
    OptionSpec o;
    o.id = std::move(id);
    o.long_name = std::move(long_name);
    o.short_name = short_name;
    o.value_name = std::move(value_name);
    o.help = std::move(help);
    return o;
}

namespace {

using Bound = std::vector<std::pair<const OptionSpec*, CLI::Option*>>;

// The CLI11 application for one parse: every declared option, checked with its
// ValueCheck as it is read.
std::variant<Bound, ParseExit> bind_options(CLI::App& app, const CommandDefinition& definition) {
    app.set_help_flag("-h");
    app.set_help_all_flag("--help");
    app.set_version_flag("-V,--version", definition.name + " " + definition.version);
    // Unknown arguments and missing required options are checked afterwards, after
    // help and version, so that an unknown argument is named as such.
    app.allow_extras(true);
    Bound bound;
    try {
        for (const auto& declared : definition.options) {
            const std::string names = cli11_names(declared);
            if (names.empty()) throw CLI::BadNameString("option '" + declared.id + "' has neither a long nor a short name");
            CLI::Option* opt = nullptr;
            if (is_flag(declared)) {
                opt = app.add_flag(names)->disable_flag_override();
            } else {
                opt = app.add_option(names);
                opt->type_name(declared.value_name)->expected(1);
                // Lists are split here rather than by CLI11, so that one result is one occurrence.
                opt->multi_option_policy(declared.multiple ? CLI::MultiOptionPolicy::TakeAll
                                                           : CLI::MultiOptionPolicy::Throw);
                if (declared.check != ValueCheck::none) {
                    opt->check(CLI::Validator(
                        [&declared](std::string& text) -> std::string {
                            if (auto refused = refusal(declared, text)) throw InvalidValue(*refused);
                            return {};
                        },
                        ""));
                }
            }
            bound.emplace_back(&declared, opt);
        }
    } catch (const CLI::ConstructionError& e) {
        return ParseExit{2, "error: invalid command definition: " + std::string(e.what()) + "\n"};
    }
    return bound;
}

// Runs CLI11 over the arguments; help, version and errors end here.
std::optional<ParseExit> run_parser(CLI::App& app, const CommandDefinition& definition,
                                    const std::vector<std::string>& args) {
    std::vector<std::string> rest =
        split_empty_values(definition, {args.size() > 1 ? args.begin() + 1 : args.end(), args.end()});
    std::reverse(rest.begin(), rest.end());  // CLI11 takes the arguments last first
    try {
        app.parse(rest);
    } catch (const CLI::CallForAllHelp&) {
        return ParseExit{0, render_help(definition, true)};
    } catch (const CLI::CallForHelp&) {
        return ParseExit{0, render_help(definition, false)};
    } catch (const CLI::CallForVersion& e) {
        return ParseExit{0, std::string(e.what()) + "\n"};
    } catch (const InvalidValue& e) {
        return parse_error(definition, e.what());
    } catch (const CLI::ParseError& e) {
        return parse_error(definition, e.what());
    }
    if (const auto extras = app.remaining(); !extras.empty())
        return parse_error(definition, "unexpected argument '" + extras.front() + "'");
    return std::nullopt;
}

ParsedOptions given_options(const Bound& bound) {
    ParsedOptions given;
    for (const auto& [declared, opt] : bound) {
        ParsedOptions::Entry entry;
        entry.occurrences = static_cast<unsigned>(opt->count());
        if (entry.occurrences == 0) continue;
        if (!is_flag(*declared)) {
            for (const auto& text : opt->results())
                for (auto& value : values_of_occurrence(*declared, text)) entry.values.push_back(std::move(value));
        }
        given.entries[declared->id] = std::move(entry);
    }
    return given;
}

}  // namespace

std::optional<std::string> refusal(const OptionSpec& option, const std::string& occurrence) {
    if (option.check == ValueCheck::none) return std::nullopt;
    for (const auto& value : values_of_occurrence(option, occurrence)) {
        const std::string_view reason = value_check::check(option.check, value, option.choices);
        if (!reason.empty())
            return "invalid value '" + value + "' for '" + option_reference(option) + "': " + std::string(reason);
    }
    return std::nullopt;
}

std::variant<ParsedOptions, ParseExit> read_arguments(const CommandDefinition& definition,
                                                      const std::vector<std::string>& args) {
    CLI::App app{definition.about, definition.name};
    auto bound = bind_options(app, definition);
    if (auto* exit = std::get_if<ParseExit>(&bound)) return std::move(*exit);
    if (auto exit = run_parser(app, definition, args)) return std::move(*exit);
    return given_options(std::get<Bound>(bound));
}

std::variant<ParsedOptions, ParseExit> complete(const CommandDefinition& definition, ParsedOptions given) {
    const auto is_given = [&given](const std::string& id) { return given.entries.count(id) != 0; };
    for (const auto& declared : definition.options) {
        if (!declared.required || is_given(declared.id)) continue;
        if (std::any_of(declared.required_unless.begin(), declared.required_unless.end(), is_given)) continue;
        return parse_error(definition, "the required option '" + option_reference(declared) + "' was not provided");
    }
    for (const auto& declared : definition.options) {
        if (is_given(declared.id) || is_flag(declared) || !declared.default_value) continue;
        given.entries[declared.id] = ParsedOptions::Entry{{*declared.default_value}, 0};
    }
    return given;
}

std::variant<ParsedOptions, ParseExit> parse(const CommandDefinition& definition,
                                             const std::vector<std::string>& args) {
    auto given = read_arguments(definition, args);
    if (auto* exit = std::get_if<ParseExit>(&given)) return std::move(*exit);
    return complete(definition, std::get<ParsedOptions>(std::move(given)));
}

ParseExit parse_error(const CommandDefinition& definition, std::string_view message) {
    return {2, "error: " + std::string(message) + "\n\n" + usage_line(definition) + std::string(kHelpHint)};
}

// Both texts hold the id and the reason but not the refused value, so a caller with a secret value
// must keep it out of the reason.
Error invalid_value(std::string_view id, std::string_view reason) {
    std::string message = "Invalid value for " + std::string(id) + ": " + std::string(reason);
    std::string diagnostic = "CommandLineError { kind: ValueValidation, message: " + debug_quoted(message) + " }";
    return Error::with_diagnostic(std::move(message), std::move(diagnostic));
}

}  // namespace zelvo::cli
