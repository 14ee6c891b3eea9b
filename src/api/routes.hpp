// What the API answers, apart from any HTTP library: a request (method, path,
// Authorization header) in, a response out. Read-only:
//
//   GET|HEAD /, /dashboard.css,
//            /dashboard.js     200 the page (dashboard.hpp), without the token
//   GET|HEAD /api/v1/summary   200 JSON          (summary_json.hpp)
//   GET|HEAD /metrics          200 Prometheus    (metrics_text.hpp)
//   GET|HEAD /api/v1/health    200 or 503 JSON   (health.hpp)
//   GET|HEAD /api/v1/history   200 JSON          (history_json.hpp)
//   any other method           405, Allow: GET, HEAD
//   any other path             404
//
// With a token, a request without "Authorization: Bearer ..." gets 401 (with
// WWW-Authenticate: Bearer) and one with another token 403, before anything but
// the page. HEAD is answered like GET; the server leaves the body out.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/api_token.hpp"
#include "status/status_store.hpp"

namespace zelvo::api {

struct Request {
    std::string_view method;
    std::string_view path;  // without the query
    std::optional<std::string_view> authorization;
};

struct Response {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // beyond Content-Type
};

// {"error": message} as JSON with `status`: every refusal of the API and of its
// server.
Response error_response(int status, std::string_view message);

struct RouteSettings {
    ApiToken token;  // none: every request is served
    std::chrono::seconds pool_time_limit{120};
};

class Routes {
public:
    Routes(RouteSettings settings, std::shared_ptr<const status::StatusStore> store);

    // Safe to call from several threads at once.
    Response handle(const Request& request) const;

private:
    const RouteSettings settings_;
    const std::shared_ptr<const status::StatusStore> store_;
};

}  // namespace zelvo::api
