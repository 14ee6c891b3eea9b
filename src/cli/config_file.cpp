#include "cli/config_file.hpp"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/small_file.hpp"

namespace zelvo::cli {

namespace {

using nlohmann::json;

// A config file is a few hundred bytes; anything this large is the wrong file.
constexpr std::size_t kMaxFileSize = 1024 * 1024;

const OptionSpec* find_option(const CommandDefinition& definition, std::string_view long_name) {
    const auto found = std::find_if(definition.options.begin(), definition.options.end(), [&](const OptionSpec& o) {
        return !o.long_name.empty() && o.long_name == long_name;
    });
    return found == definition.options.end() ? nullptr : &*found;
}

// One value as the command line would carry it, or nothing for a JSON type that
// stands for no command-line text.
std::optional<std::string> as_argument(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    if (value.is_number_float()) return value.dump();
    return std::nullopt;
}

class Reader {
public:
    Reader(const CommandDefinition& definition, const std::string& name) : definition_(definition), name_(name) {}

    std::variant<ParsedOptions, ParseExit> read(std::string_view text) {
        json document;
        try {
            document = json::parse(text.begin(), text.end(), nullptr, true, /*ignore_comments=*/true);
        } catch (const json::exception& e) {
            // A syntax error, or a number beyond every type (out_of_range.406).
            // "[json.exception.parse_error.101] parse error at line 3, ..." without its tag.
            std::string what = e.what();
            if (const auto tag_end = what.find("] ");
                what.starts_with("[json.exception.") && tag_end != std::string::npos)
                what.erase(0, tag_end + 2);
            return fail("cannot read the config file " + name_ + ": " + what);
        }
        if (!document.is_object()) return fail("the config file " + name_ + " must hold a JSON object ({...})");
        ParsedOptions given;
        for (const auto& [key, value] : document.items()) {
            if (auto failure = take(given, key, value)) return *failure;
        }
        return given;
    }

    ParseExit fail(std::string_view message) const { return parse_error(definition_, message); }

private:
    ParseExit fail_key(const std::string& key, std::string_view problem) const {
        return fail(name_ + ": '" + key + "': " + std::string(problem));
    }

    std::optional<ParseExit> take(ParsedOptions& given, const std::string& key, const json& value) {
        if (key == "help" || key == "version") return fail_key(key, "is for the command line only");
        const OptionSpec* option = find_option(definition_, key);
        if (!option) return fail_key(key, "no such option");
        if (option->value_name.empty()) {
            if (!value.is_boolean()) return fail_key(key, "a flag takes true or false");
            if (value.get<bool>()) given.entries[option->id] = ParsedOptions::Entry{{}, 1};
            return std::nullopt;
        }
        std::vector<std::string> occurrences;
        if (value.is_array()) {
            if (!option->multiple) return fail_key(key, "takes one value, not a list");
            if (value.empty()) return fail_key(key, "the list is empty");
            for (const auto& element : value) {
                auto text = as_argument(element);
                if (!text) return fail_key(key, "every value of the list must be a text or a number");
                occurrences.push_back(std::move(*text));
            }
        } else {
            auto text = as_argument(value);
            if (!text)
                return fail_key(
                    key, option->multiple ? "takes a text, a number or a list of them" : "takes a text or a number");
            occurrences.push_back(std::move(*text));
        }
        ParsedOptions::Entry entry;
        for (const auto& occurrence : occurrences) {
            if (auto refused = refusal(*option, occurrence)) return fail(name_ + ": " + *refused);
            for (auto& v : values_of_occurrence(*option, occurrence)) entry.values.push_back(std::move(v));
            ++entry.occurrences;
        }
        given.entries[option->id] = std::move(entry);
        return std::nullopt;
    }

    const CommandDefinition& definition_;
    const std::string& name_;
};

}  // namespace

std::variant<ParsedOptions, ParseExit> read_config_text(const CommandDefinition& definition, std::string_view text,
                                                        const std::string& name) {
    return Reader(definition, name).read(text);
}

std::variant<ParsedOptions, ParseExit> read_config_file(const CommandDefinition& definition, const std::string& path) {
    const Reader reader(definition, path);
    auto text = read_small_file(path, kMaxFileSize);
    if (!text) return reader.fail("cannot read the config file " + path + ": " + text.error().display());
    if (text->size() > kMaxFileSize) return reader.fail("the config file " + path + " is larger than 1 MiB");
    return read_config_text(definition, *text, path);
}

ParsedOptions overlay(ParsedOptions file, const ParsedOptions& command_line) {
    for (const auto& [id, entry] : command_line.entries) file.entries[id] = entry;
    return file;
}

std::variant<ParsedOptions, ParseExit> parse_with_config(const CommandDefinition& definition,
                                                         const std::vector<std::string>& args,
                                                         const std::string& config_id) {
    auto given = read_arguments(definition, args);
    if (auto* exit = std::get_if<ParseExit>(&given)) return std::move(*exit);
    ParsedOptions command_line = std::get<ParsedOptions>(std::move(given));
    const auto path = command_line.value_of(config_id);
    if (!path) return complete(definition, std::move(command_line));
    auto file = read_config_file(definition, *path);
    if (auto* exit = std::get_if<ParseExit>(&file)) return std::move(*exit);
    if (std::get<ParsedOptions>(file).is_present(config_id)) {
        return parse_error(definition, *path + ": '" + config_id + "': a config file cannot name another one");
    }
    return complete(definition, overlay(std::get<ParsedOptions>(std::move(file)), command_line));
}

}  // namespace zelvo::cli
