/*
 * Substring counting and line splitting for captured text; lines_with filters what lines_of
 * splits.
 */
#include "support/text_search.hpp"

namespace zelvo::test {

std::size_t count_of(std::string_view haystack, std::string_view needle) {
    std::size_t count = 0;
    // Moving on by one finds overlaps: "aa" occurs twice in "aaa".
    for (auto pos = haystack.find(needle); pos != std::string_view::npos; pos = haystack.find(needle, pos + 1)) {
        ++count;
    }
    return count;
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final line end opens no further line: "a\n" gives one line, "a\n\nb" gives three with an
    // empty one between.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> lines_with(std::string_view text, std::string_view needle) {
    std::vector<std::string> lines;
    for (auto& line : lines_of(text)) {
        if (contains(line, needle)) lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace zelvo::test
