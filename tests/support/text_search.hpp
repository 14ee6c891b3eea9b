// Looking for things in what a program wrote.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::test {

inline bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// How often `needle` occurs, overlaps counted.
std::size_t count_of(std::string_view haystack, std::string_view needle);

// The lines of `text`, without their line ends.
std::vector<std::string> lines_of(std::string_view text);

// The lines of `text` that contain `needle`.
std::vector<std::string> lines_with(std::string_view text, std::string_view needle);

}  // namespace zelvo::test
