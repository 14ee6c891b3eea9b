// The bridge's plain acceptance of request 2, as the text on the wire and as the
// line it reads as: what the codec and framed-socket tests feed through.
#pragma once

#include <string>

#include "stratum/message.hpp"

namespace zelvo::stratum {

inline const std::string kAccepted = R"({"id":2,"result":true,"error":null})";

inline StratumLine accepted_line() { return make_result_line(2, StratumResult{StratumResult::Plain{true}}); }

}  // namespace zelvo::stratum
