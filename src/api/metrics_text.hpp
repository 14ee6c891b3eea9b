// GET /metrics: the snapshot in Prometheus' text exposition format (0.0.4).
//
// Names start with zelvo_; counters end in _total; rates are gauges by averaging
// window; per-worker figures carry a `worker` label. A figure that is not known yet
// (no connection, no answer) is left out rather than shown as a made-up value. The
// job id is not a figure (as a label it would make a new series for every job).
#pragma once

#include <string>

#include "api/health.hpp"
#include "status/snapshot.hpp"

namespace zelvo::api {

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

std::string metrics_text(const status::StatusSnapshot& snapshot);

// zelvo_healthy: 1 while /api/v1/health answers ok, else 0, for an alert on the
// verdict (its reasons stay in /api/v1/health: as label values they would make a
// new series for every number of seconds in them).
std::string health_metric_text(const Health& health);

// A label value as the format writes it: \\, \" and \n escaped; bytes that are not
// UTF-8 become '?'.
std::string label_value(std::string_view text);

}  // namespace zelvo::api
