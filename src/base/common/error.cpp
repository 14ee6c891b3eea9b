#include "common/error.hpp"

#include "common/text.hpp"

namespace zelvo {

Error Error::msg(std::string message) {
    Error e;
    e.diagnostic_ = debug_quoted(message);
    e.display_ = std::move(message);
    return e;
}

}  // namespace zelvo
