// Fuzzes the config file reader: any bytes must be refused with a parse error, or
// give options that are all declared, each checked value passing its check again
// and completing like the command line's.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "cli/config_file.hpp"
#include "cli/miner_options.hpp"

using namespace zelvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const CommandDefinition definition = cli::command_definition();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = cli::read_config_text(definition, text, "fuzz.json");
    if (auto* exit = std::get_if<cli::ParseExit>(&read)) {
        if (exit->status != 2 || !exit->text.starts_with("error: ")) std::abort();
        return 0;
    }
    const ParsedOptions& given = std::get<ParsedOptions>(read);
    for (const auto& [id, entry] : given.entries) {
        const OptionSpec* option = nullptr;
        for (const auto& o : definition.options) {
            if (o.id == id) option = &o;
        }
        if (!option || entry.occurrences == 0) std::abort();
        if (!option->value_name.empty() && entry.values.empty()) std::abort();
        for (const auto& value : entry.values) {
            if (option->multiple && value.find(',') != std::string::npos) std::abort();  // split as given
            if (cli::refusal(*option, value)) std::abort();
        }
    }
    auto completed = cli::complete(definition, given);
    if (auto* done = std::get_if<ParsedOptions>(&completed)) {
        done->entries.erase(cli::kApiTokenFile);  // no file of the fuzzer's naming is opened
        (void)cli::extract_miner_options(*done);
    }
    return 0;
}
