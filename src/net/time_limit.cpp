/*
 * Formats a time limit as seconds for messages, dropping anything below a millisecond.
 */
#include "net/time_limit.hpp"

#include <fmt/format.h>

namespace zelvo::net {

std::string seconds_text(Duration limit) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    if (ms % 1000 == 0) return fmt::format("{}", ms / 1000);
    // 250 ms gives "0.250", then "0.25"; the nonzero remainder stops the trimming before the
    // point.
    std::string text = fmt::format("{}.{:03}", ms / 1000, ms % 1000);
    while (text.back() == '0') text.pop_back();
    return text;
}

}  // namespace zelvo::net
