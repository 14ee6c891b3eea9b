// The miner's page at /: an HTML document with its style sheet and script, all
// built into the program (src/api/dashboard/, embedded at build time), so that it
// works offline and loads nothing from elsewhere. The files hold nothing about the
// rig; the script reads the API, with the token where one is set.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvo::api {

struct PageFile {
    std::string_view content_type;
    std::string_view body;
};

// The file served at `path` ("/", "/dashboard.css", "/dashboard.js"), if any.
std::optional<PageFile> dashboard_file(std::string_view path);

// The fields every page file is served with: a content security policy that lets
// the page run only its own script and style and talk only to the miner, and
// no framing, sniffing or referrer.
std::vector<std::pair<std::string, std::string>> dashboard_headers();

}  // namespace zelvo::api
