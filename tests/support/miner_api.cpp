/*
 * Stateless helpers that form a chain: the port found in the log goes to api_get, and the body of
 * its answer to metric_sum. A port of 0 means the caller has to try again with a longer log.
 */
#include "support/miner_api.hpp"

#include <cstdlib>
#include <string>

namespace zelvo::test {

std::uint16_t logged_api_port(std::string_view log) {
    constexpr std::string_view marker = "HTTP API listening on http://127.0.0.1:";
    const auto at = log.find(marker);
    if (at == std::string_view::npos) return 0;
    // Five digits are the longest port; strtoul stops at the first character that is no digit. The
    // copy gives it the terminating zero a string_view lacks.
    return static_cast<std::uint16_t>(
        std::strtoul(std::string(log.substr(at + marker.size(), 6)).c_str(), nullptr, 10));
}

std::optional<HttpAnswer> api_get(std::uint16_t port, std::string_view path) {
    // Connecting, sending and reading each get their own 5000 ms, so a call can take about 15
    // seconds.
    HttpConnection connection(port);
    if (!connection.connected() || !connection.send(http_request("GET", path))) return std::nullopt;
    return connection.read_answer();
}

double metric_sum(std::string_view metrics, std::string_view name, std::string_view labels) {
    double sum = 0;
    std::size_t start = 0;
    while (start < metrics.size()) {
        std::size_t end = metrics.find('\n', start);
        if (end == std::string_view::npos) end = metrics.size();
        const std::string_view line = metrics.substr(start, end - start);
        start = end + 1;
        // The size check keeps the index below inside the line.
        if (!line.starts_with(name) || line.size() == name.size()) continue;
        const char after = line[name.size()];
        if (after != ' ' && after != '{') continue;  // another metric whose name begins the same
        // Label values may contain spaces, so the last space marks the value. Lines must therefore
        // carry no timestamp after it.
        const auto value_at = line.rfind(' ');
        const std::string_view head = line.substr(0, value_at);
        if (!labels.empty() && head.find(labels) == std::string_view::npos) continue;
        sum += std::strtod(std::string(line.substr(value_at + 1)).c_str(), nullptr);
    }
    return sum;
}

}  // namespace zelvo::test
