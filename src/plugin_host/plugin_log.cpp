#include "plugin_host/plugin_log.hpp"

#include <algorithm>

#include "logging/log.hpp"

namespace zelvo::plugin_host {
namespace {

// A level beyond the known ones counts as an error.
spdlog::level::level_enum spdlog_level(plugin::LogLevel level) {
    return static_cast<spdlog::level::level_enum>(std::min(static_cast<int>(level), static_cast<int>(spdlog::level::err)));
}

// Each line under the plug-in's target, through the host's own loggers: their
// levels, the message filter, the layout, the journal's priorities and the file.
class HostLogLines final : public plugin::LogLines {
public:
    void line(plugin::LogLevel level, std::string_view target, std::string_view message) override {
        log::get(target).log(spdlog_level(level), spdlog::string_view_t(message.data(), message.size()));
    }
};

}  // namespace

plugin::LogLines& host_log_lines() {
    static HostLogLines* lines = new HostLogLines;
    return *lines;
}

}  // namespace zelvo::plugin_host
