#include "api/dashboard.hpp"

namespace zelvo::api {

// Generated from src/api/dashboard/ at build time (zelvo_embed_text).
std::string_view dashboard_html() noexcept;
std::string_view dashboard_css() noexcept;
std::string_view dashboard_js() noexcept;

std::optional<PageFile> dashboard_file(std::string_view path) {
    if (path == "/") return PageFile{"text/html; charset=utf-8", dashboard_html()};
    if (path == "/dashboard.css") return PageFile{"text/css; charset=utf-8", dashboard_css()};
    if (path == "/dashboard.js") return PageFile{"text/javascript; charset=utf-8", dashboard_js()};
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> dashboard_headers() {
    return {
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src data:; "
         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        // A newer miner on the same address brings its own page.
        {"Cache-Control", "no-cache"},
    };
}

}  // namespace zelvo::api
