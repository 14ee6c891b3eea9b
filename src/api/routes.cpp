#include "api/routes.hpp"

#include <nlohmann/json.hpp>

#include "api/auth.hpp"
#include "api/dashboard.hpp"
#include "api/health.hpp"
#include "api/history_json.hpp"
#include "api/metrics_text.hpp"
#include "api/summary_json.hpp"

namespace zelvo::api {

namespace {
constexpr const char* kJson = "application/json";
}  // namespace

Response error_response(int status, std::string_view message) {
    return Response{status, kJson, nlohmann::json{{"error", message}}.dump(), {}};
}

Routes::Routes(RouteSettings settings, std::shared_ptr<const status::StatusStore> store)
    : settings_(std::move(settings)), store_(std::move(store)) {}

Response Routes::handle(const Request& request) const {
    const bool reads = request.method == "GET" || request.method == "HEAD";
    // The page loads without the token (it asks for it, then reads the API with it).
    if (const std::optional<PageFile> file = dashboard_file(request.path); file && reads) {
        return Response{200, std::string(file->content_type), std::string(file->body), dashboard_headers()};
    }

    const std::optional<std::string> secret = settings_.token.get();
    const std::optional<std::string_view> token = secret ? std::optional<std::string_view>(*secret) : std::nullopt;
    switch (check_access(token, request.authorization)) {
        case Access::Granted: break;
        case Access::Missing: {
            Response response = error_response(401, "this API needs the header Authorization: Bearer <token>");
            response.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"zelvo_miner\"");
            return response;
        }
        case Access::Denied: return error_response(403, "wrong token");
    }

    if (!reads) {
        Response response = error_response(405, "this API only reads: GET and HEAD");
        response.headers.emplace_back("Allow", "GET, HEAD");
        return response;
    }
    if (request.path == "/api/v1/summary") return Response{200, kJson, summary_json(store_->snapshot()), {}};
    if (request.path == "/metrics") {
        const status::StatusSnapshot snapshot = store_->snapshot();
        const Health health = assess_health(snapshot, settings_.pool_time_limit);
        return Response{200, kMetricsContentType, metrics_text(snapshot) + health_metric_text(health), {}};
    }
    if (request.path == "/api/v1/health") {
        const Health health = assess_health(store_->snapshot(), settings_.pool_time_limit);
        return Response{health.healthy() ? 200 : 503, kJson, health_json(health), {}};
    }
    if (request.path == "/api/v1/history") return Response{200, kJson, history_json(store_->history()), {}};
    return error_response(
        404, "no such path; try / (the page), /api/v1/summary, /api/v1/health, /api/v1/history or /metrics");
}

}  // namespace zelvo::api
