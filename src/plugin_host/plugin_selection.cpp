/*
 * Turns the text of an environment variable into a mode and a list of names, then filters
 * candidate paths by it. The text goes through parse once; select_plugins then reduces each path
 * to a bare name before asking the selection about it. Names are stored as typed, because each
 * comparison drops a leading "lib" and folds letter case on both sides. Skipped candidates and
 * unmatched names are reported on stderr but stop nothing.
 */
#include "plugin_host/plugin_selection.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace zelvo::plugin_host {
namespace {

constexpr std::string_view kBlank = " \t\r\n";
constexpr std::string_view kLibraryPrefix = "lib";

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    // Some non-blank exists here, so the second search cannot fail; for " a " both searches give 1
    // and the length is 1.
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// Only A to Z change, whatever the locale, so bytes of multi-byte UTF-8 characters must match
// exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_letters(std::string_view a, std::string_view b) {
    // Passing both end iterators makes texts of different lengths unequal instead of reading past
    // the shorter one.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view without_prefix(std::string_view name) {
    // The strict comparison leaves a name that is just "lib" whole, so stripping never yields an
    // empty name.
    if (name.size() > kLibraryPrefix.size() && same_letters(name.substr(0, kLibraryPrefix.size()), kLibraryPrefix))
        name.remove_prefix(kLibraryPrefix.size());
    return name;
}

// Whether a listed name means the plug-in called `plugin`.
bool names_match(std::string_view listed, std::string_view plugin) {
    return same_letters(without_prefix(listed), without_prefix(plugin));
}

void print_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

PluginSelection PluginSelection::parse(std::string_view text) {
    PluginSelection selection;
    const std::string_view whole = trim(text);
    // Compared with the whole text, so "off,a" is a list of two names, one of them "off".
    if (same_letters(whole, "off") || same_letters(whole, "none")) {
        selection.mode_ = Mode::none;
        return selection;
    }
    while (!text.empty()) {
        const auto cut = text.find(',');
        // Without a comma cut is npos and substr takes the rest; "a, ,b" yields "a" and "b".
        const std::string_view name = trim(text.substr(0, cut));
        if (!name.empty()) selection.names_.emplace_back(name);
        if (cut == std::string_view::npos) break;
        text.remove_prefix(cut + 1);
    }
    // Nothing but blanks and commas asks for nothing in particular.
    selection.mode_ = selection.names_.empty() ? Mode::all : Mode::listed;
    return selection;
}

PluginSelection PluginSelection::from_environment() {
    const char* text = std::getenv(kPluginsVariable);
    return text != nullptr ? parse(text) : PluginSelection();
}

bool PluginSelection::loads(std::string_view name) const {
    switch (mode_) {
        case Mode::all: return true;
        case Mode::none: return false;
        case Mode::listed: break;
    }
    return std::any_of(names_.begin(), names_.end(),
                       [name](const std::string& listed) { return names_match(listed, name); });
}

std::string PluginSelection::describe() const {
    if (mode_ == Mode::none) return "off";
    std::string out;
    for (const auto& name : names_) out += (out.empty() ? "" : ",") + name;
    return out;
}

std::string plugin_name(std::string_view path) {
    // Either separator: the file names of plug-ins never hold a backslash.
    const auto slash = path.find_last_of("/\\");
    std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = file.rfind('.');
    // Only the last extension goes: "libx.so.1" becomes "x.so", while a name whose only dot leads
    // it stays whole.
    if (dot != std::string_view::npos && dot != 0) file = file.substr(0, dot);
    return std::string(without_prefix(file));
}

std::vector<std::string> select_plugins(const std::vector<std::string>& candidates, const PluginSelection& selection) {
    if (selection.loads_all()) return candidates;
    std::vector<std::string> kept;
    for (const auto& path : candidates) {
        if (selection.loads(plugin_name(path))) {
            kept.push_back(path);
        } else {
            print_line("INFO: Skipping plugin " + path + " (" + kPluginsVariable + "=" + selection.describe() + ")");
        }
    }
    // With mode none the list is empty, so nothing is warned about; a name listed twice without a
    // match is warned about twice.
    for (const auto& name : selection.names()) {
        const bool found = std::any_of(candidates.begin(), candidates.end(),
                                       [&](const std::string& path) { return names_match(name, plugin_name(path)); });
        if (!found)
            print_line(std::string("WARNING: ") + kPluginsVariable + " names " + name +
                       ", but no plugin of that name is beside the miner");
    }
    return kept;
}

}  // namespace zelvo::plugin_host
