#include "api/summary_json.hpp"

#include <cmath>
#include <ctime>
#include <optional>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zelvo::api {

namespace {

using json = nlohmann::ordered_json;

// Rounds to 1/scale: 1234.567 with scale 100 becomes 123456.7, then 123457, then 1234.57.
double rounded(double value, double scale) { return std::round(value * scale) / scale; }
double rate(double value) { return rounded(value, 100); }

// Both branches are spelled out as json, since the conditional needs one common type. `convert` is
// not called on an empty optional.
template <class T, class F>
json or_null(const std::optional<T>& value, F&& convert) {
    return value ? json(convert(*value)) : json(nullptr);
}

// Going through time_t leaves whole seconds, so %S prints no fraction, and gmtime makes the
// literal Z true: the epoch itself gives "1970-01-01T00:00:00Z".
std::string rfc3339(std::chrono::system_clock::time_point time) {
    return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(time)));
}

}  // namespace

std::string summary_json(const status::StatusSnapshot& s) {
    auto identity = [](const auto& value) { return value; };
    auto milliseconds = [](double value) { return rounded(value, 1000); };
    auto check_name = [](status::SelfCheck check) { return std::string(status::self_check_name(check)); };

    json workers = json::array();
    for (const status::WorkerStatus& worker : s.workers) {
        workers.push_back({{"label", worker.label},
                           {"hashrate_10s", rate(worker.hashrate_10s)},
                           {"hashrate_60s", rate(worker.hashrate_60s)},
                           {"self_check", or_null(worker.self_check, check_name)},
                           {"hardware_errors", worker.hardware_errors},
                           {"shares_beyond_buffer", worker.shares_beyond_buffer}});
    }
    const json out = {
        {"version", s.version},
        {"uptime_s", s.uptime.count()},
        {"pool",
         {{"address", s.pool.address},
          {"tls", s.pool.tls},
          {"connected", s.pool.connected},
          {"connected_since", or_null(s.pool.connected_since, rfc3339)},
          {"difficulty", or_null(s.pool.difficulty, identity)},
          {"job_id", or_null(s.pool.job_id, identity)}}},
        {"hashrate",
         {{"total_10s", rate(s.hashrate_10s)}, {"total_60s", rate(s.hashrate_60s)}, {"total_15m", rate(s.hashrate_15m)}}},
        {"workers", std::move(workers)},
        {"shares",
         {{"found", s.shares.found},
          {"accepted", s.shares.accepted},
          {"stale", s.shares.stale},
          {"duplicate", s.shares.duplicate},
          {"low_difficulty", s.shares.low_difficulty},
          {"rejected", s.shares.rejected},
          {"lost", s.shares.lost}}},
        {"latency_ms", {{"last", or_null(s.latency.last_ms, milliseconds)},
                        {"average", or_null(s.latency.average_ms(), milliseconds)}}},
    };
    // Texts from the pool or a plug-in may hold bytes that are not UTF-8: shown
    // replaced rather than failing the whole answer.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace zelvo::api
