#include "api/history_json.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

namespace zelvo::api {

std::string history_json(const status::HistorySnapshot& history) {
    using json = nlohmann::ordered_json;
    json workers = json::array();
    for (const status::WorkerHistory& worker : history.workers) {
        json points = json::array();
        for (const status::RatePoint& point : worker.points) {
            points.push_back(json::array({point.end.count(), std::round(point.hashrate * 100) / 100}));
        }
        workers.push_back({{"label", worker.label}, {"points", std::move(points)}});
    }
    const json out = {{"interval_s", history.interval.count()},
                      {"uptime_s", history.uptime.count()},
                      {"workers", std::move(workers)}};
    // A plug-in's label may hold bytes that are not UTF-8: shown replaced.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace zelvo::api
