#include "status/device_state.hpp"

namespace zelvo::status {

std::string_view self_check_name(SelfCheck check) noexcept {
    switch (check) {
        case SelfCheck::pending: return "pending";
        case SelfCheck::passed: return "passed";
        case SelfCheck::passed_generic: return "passed_generic";
        case SelfCheck::failed: return "failed";
        case SelfCheck::unavailable: return "unavailable";
    }
    return "unknown";
}

}  // namespace zelvo::status
