/*
 * Makes errors from plain messages and from the exception being handled.
 */
#include "common/error.hpp"

#include <exception>

#include "common/text.hpp"

namespace zelvo {

Error Error::msg(std::string message) {
    Error e;
    // Must precede the move, which leaves message unspecified.
    e.diagnostic_ = debug_quoted(message);
    e.display_ = std::move(message);
    return e;
}

std::string current_exception_reason() {
    try {
        // With no exception in flight, a bare throw calls std::terminate.
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace zelvo
