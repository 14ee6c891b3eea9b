// Parsing of the ZELVO_LOG filter text and the choice of a target's level.
#include "logging/filter.hpp"

#include <algorithm>
#include <cctype>
#include <regex>

namespace zelvo::log {
namespace {

// Returns a view into the caller's text, so nothing is copied; input made up only of white space
// ends as an empty view.
std::string_view trim(std::string_view s) {
    // std::isspace is undefined for negative values, which a plain char holding a non-ASCII byte
    // can be; hence the cast.
    auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Empty pieces are kept and n separators give n + 1 parts, so the result has at least one element
// even for empty input: "a,,b" gives "a", "" and "b". parse_filter relies on this when it reads
// sections[0] and parts[0] unchecked. The parts point into `s`.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto pos = s.find(sep);
        parts.push_back(s.substr(0, pos));
        if (pos == std::string_view::npos) return parts;
        s.remove_prefix(pos + 1);
    }
}

std::string invalid_spec(std::string_view what) {
    return "warning: invalid logging spec '" + std::string(what) + "', ignoring it";
}

}  // namespace

std::optional<Level> parse_level(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "error") return Level::err;
    if (lower == "warn") return Level::warn;
    if (lower == "info") return Level::info;
    if (lower == "debug") return Level::debug;
    if (lower == "trace") return Level::trace;
    if (lower == "off") return Level::off;
    return std::nullopt;
}

// Splits on '/' first, then the left part on ',' and each entry on '='. As every '/' separates,
// the expression itself cannot contain one. A malformed entry costs only a warning and its
// neighbours still count, whereas a second '/' drops the whole text.
Filter parse_filter(std::string_view text) {
    Filter filter;
    auto sections = split(text, '/');
    if (sections.size() > 2) {
        filter.warnings.push_back(invalid_spec(text) + " (too many '/'s)");
        return filter;
    }

    for (std::string_view raw : split(sections[0], ',')) {
        std::string_view entry = trim(raw);
        if (entry.empty()) continue;
        auto parts = split(entry, '=');
        if (parts.size() == 1) {
            // A lone level is the default for all targets; any other word is a target.
            if (auto level = parse_level(parts[0]))
                filter.directives.push_back({std::nullopt, *level});
            else
                filter.directives.push_back({std::string(parts[0]), Level::trace});
        } else if (parts.size() == 2) {
            std::string_view level_text = trim(parts[1]);
            // "target=" means the same as the bare target: everything down to trace.
            if (level_text.empty()) {
                filter.directives.push_back({std::string(parts[0]), Level::trace});
            } else if (auto level = parse_level(level_text)) {
                filter.directives.push_back({std::string(parts[0]), *level});
            } else {
                filter.warnings.push_back(invalid_spec(entry));
            }
        } else {
            filter.warnings.push_back(invalid_spec(entry));
        }
    }

    if (sections.size() == 2) {
        try {
            // Built only to see whether the expression compiles; the filter keeps the text, and
            // stays without one if this throws.
            const std::regex check{std::string(sections[1])};
            filter.message_filter = std::string(sections[1]);
        } catch (const std::regex_error& e) {
            filter.warnings.push_back(std::string("warning: invalid regex filter - ") + e.what());
        }
    }
    return filter;
}

void add_directive(std::vector<Directive>& directives, Directive directive) {
    // Two empty targets compare equal, so a new default replaces the old default instead of
    // joining it.
    auto same = std::find_if(directives.begin(), directives.end(),
                             [&](const Directive& d) { return d.target == directive.target; });
    if (same != directives.end())
        *same = std::move(directive);
    else
        directives.push_back(std::move(directive));
}

Level level_for(const std::vector<Directive>& directives, std::string_view target) {
    const Directive* best = nullptr;
    for (const auto& d : directives) {
        // The untargeted directive counts as length 0, so a matching non-empty target beats it
        // wherever it stands. With a default of info, "zelvo_miner" at warn (11 characters) and
        // "zelvo_miner::pow" at trace (16), the target "zelvo_miner::pow" gets trace and
        // "zelvo_miner::cli" gets warn.
        const std::size_t length = d.target ? d.target->size() : 0;
        if (d.target && !target.starts_with(*d.target)) continue;
        // The strict comparison keeps the earlier of two directives of equal length.
        if (!best || length > (best->target ? best->target->size() : 0)) best = &d;
    }
    return best ? best->level : Level::off;
}

Filter configure(std::optional<std::string_view> filter_text, bool debug) {
    return configure_layers(debug, {filter_text});
}

Filter configure_layers(bool debug, std::initializer_list<std::optional<std::string_view>> layers) {
    Filter result;
    result.directives.push_back({std::nullopt, debug ? Level::debug : Level::info});
    for (const auto& text : layers) {
        if (!text) continue;
        Filter parsed = parse_filter(*text);
        for (auto& d : parsed.directives) add_directive(result.directives, std::move(d));
        if (parsed.message_filter) result.message_filter = std::move(parsed.message_filter);
        for (auto& w : parsed.warnings) result.warnings.push_back(std::move(w));
    }
    return result;
}

}  // namespace zelvo::log
