// The payload decision of the line reader: every key of a line other than "id",
// "jsonrpc" and "error" is collected with its value, and the whole collection is then
// read as a command or, failing that, as a result.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "stratum/message.hpp"

namespace zelvo::stratum::payload {

// The collected keys and values, in the order read; a key may repeat.
using Entries = std::vector<std::pair<std::string, nlohmann::json>>;

// "method" and "params" (each exactly once) as one of the accepted commands.
std::optional<StratumCommand> read_command(const Entries& entries);

// "result" (exactly once) as Plain, Eth or Subscribe.
std::optional<StratumResult> read_result(const Entries& entries);

// An unsigned number that fits 32 bits.
bool is_u32(const nlohmann::json& value);

}  // namespace zelvo::stratum::payload
