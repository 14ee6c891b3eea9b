#include "common/cpu_placement.hpp"

namespace zelvo {

const char* priority_name(CpuPriority priority) {
    switch (priority) {
        case CpuPriority::low: return "low";
        case CpuPriority::idle: return "idle";
        case CpuPriority::normal: break;
    }
    return "normal";
}

std::optional<CpuPriority> parse_priority(std::string_view text) {
    for (const auto p : {CpuPriority::normal, CpuPriority::low, CpuPriority::idle}) {
        if (text == priority_name(p)) return p;
    }
    return std::nullopt;
}

}  // namespace zelvo
