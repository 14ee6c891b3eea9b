// Reading a running miner's HTTP API from a test: the port it logged, one GET,
// and figures picked out of the Prometheus text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/http_client.hpp"

namespace zelvo::test {

// The port of "HTTP API listening on http://127.0.0.1:PORT" in a miner's log; 0
// when the line is not there (yet).
std::uint16_t logged_api_port(std::string_view log);

// GET `path` on 127.0.0.1:`port` over a connection of its own; nothing when no
// answer came.
std::optional<HttpAnswer> api_get(std::uint16_t port, std::string_view path);

// The sum of the samples of metric `name` whose labels contain `labels` (text of
// the exposition format, e.g. worker="cpu"; empty: every sample).
double metric_sum(std::string_view metrics, std::string_view name, std::string_view labels = {});

}  // namespace zelvo::test
