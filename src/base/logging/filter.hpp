// The filter text of ZELVO_LOG: "entry,entry,.../regex", where an entry is a level
// ("debug"), a target ("zelvo_miner::miner", everything for it) or "target=level".
// Parsing is pure: warnings are returned, not printed.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace zelvo::log {

using Level = spdlog::level::level_enum;

struct Directive {
    std::optional<std::string> target;  // none: the default for every target
    Level level = Level::info;
    friend bool operator==(const Directive&, const Directive&) = default;
};

struct Filter {
    std::vector<Directive> directives;           // in the order written
    std::optional<std::string> message_filter;   // a valid regular expression, if any
    std::vector<std::string> warnings;           // complete warning lines, without line break
};

// "error", "warn", "info", "debug", "trace", "off", in any letter case.
std::optional<Level> parse_level(std::string_view text);

Filter parse_filter(std::string_view text);

// Adds `directive`, replacing an earlier one for the same target.
void add_directive(std::vector<Directive>& directives, Directive directive);

// The level of the directive whose target is the longest prefix of `target`;
// the untargeted directive when none matches; off when there is neither.
Level level_for(const std::vector<Directive>& directives, std::string_view target);

// The whole configuration: info (debug with the flag) for every target, then the
// filter text on top.
Filter configure(std::optional<std::string_view> filter_text, bool debug);

// The same with several filter texts, each on top of those before it (the last
// message filter wins; absent texts are skipped).
Filter configure_layers(bool debug, std::initializer_list<std::optional<std::string_view>> layers);

}  // namespace zelvo::log
