// Leveled logging by target (module path), shared by the miner and its plug-ins.
//
// Each deliverable (the executable, each plug-in library) links its own copy of
// this library and so keeps its own logging state.
//
//   zelvo::log::get(zelvo::log::targets::miner).info("launching: {} cpu miners", n);
//
// Line layout: "[2026-12-13T18:03:40Z INFO  zelvo_miner::cli] message", on stderr;
// further lines of a message are indented by four spaces. Where stderr is systemd's
// journal (stderr_is_journal), every line starts with its syslog priority; a log
// file (add_file) gets the same lines.
//
// Before init() every target logs at info level with the same layout, so that
// libraries and tests can log without any set-up.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

#include "common/error.hpp"

namespace zelvo::log {

namespace targets {
inline constexpr std::string_view app = "zelvo_miner";
inline constexpr std::string_view cli = "zelvo_miner::cli";
inline constexpr std::string_view miner = "zelvo_miner::miner";
inline constexpr std::string_view pow = "zelvo_miner::pow";
inline constexpr std::string_view bench = "zelvo_miner::bench";
inline constexpr std::string_view stratum = "zelvo_miner::client::stratum";
inline constexpr std::string_view codec = "zelvo_miner::client::stratum::statum_codec";
inline constexpr std::string_view net = "zelvo_miner::client::net";
inline constexpr std::string_view api = "zelvo_miner::api";
inline constexpr std::string_view opencl = "zelvoopencl";
inline constexpr std::string_view opencl_worker = "zelvoopencl::worker";
}  // namespace targets

// Names of the environment variables read by Settings::from_environment.
inline constexpr const char* kFilterVariable = "ZELVO_LOG";
inline constexpr const char* kStyleVariable = "ZELVO_LOG_STYLE";

inline constexpr const char* kNoColorVariable = "NO_COLOR";

struct Settings {
    std::optional<std::string> filter;  // ZELVO_LOG
    std::optional<std::string> style;   // ZELVO_LOG_STYLE: "always", "never", anything else = auto
    bool debug = false;                 // the miner's --debug flag
    // NO_COLOR set and not empty makes the style "never" unless it is "always".
    static Settings from_environment(bool debug);
};

// Installs the configuration for this module; loggers obtained before keep working
// and follow the new levels. `option_filter` (the miner's --log-filter) holds
// directives as ZELVO_LOG does, applied before it. Malformed filter text is
// reported on stderr unless `report_problems` is false (a first set-up that a
// later one with every setting follows). May be called again (a reload); the log
// file stays.
void init(const Settings& settings, std::optional<std::string_view> option_filter = std::nullopt,
          bool report_problems = true);

struct FileSettings {
    std::string path;
    std::uint64_t max_size = 10 * 1024 * 1024;  // the file is rotated when a line would take it past this
    std::size_t max_files = 5;                  // rotated files kept ("app.1.log" the newest)
};

// From now on every line shown goes to the file too, without colour, after the
// same filter: "app.log" is renamed to "app.1.log" (and so on) when it is full.
// Fails with the reason when the file cannot be opened (nothing changes then).
// Once per process.
Result<void> add_file(const FileSettings& file);

// The line as the journal takes it: every physical line of `line` (a formatted
// line, line break included) starts with the level's syslog priority ("<3>" error,
// "<4>" warning, "<6>" info, "<7>" debug and trace).
std::string journal_line(spdlog::level::level_enum level, std::string_view line);

// Hands every line of this module, at every level and unfiltered, to `forward`
// instead of writing it: a plug-in's lines go to the host's log that way, which
// filters and writes them as its own. Messages go without layout; the level is
// 0 trace, 1 debug, 2 info, 3 warning, 4 error (as the plug-in contract's LogLevel).
using Forward = std::function<void(int level, std::string_view target, std::string_view message)>;
void forward_to(Forward forward);

// The logger of a target (created on first use; lives until the process ends).
spdlog::logger& get(std::string_view target);

// One line as written to the stream, line break included. `colour` wraps the
// level name in terminal colour codes.
std::string format_line(std::chrono::system_clock::time_point time, spdlog::level::level_enum level,
                        std::string_view target, std::string_view message, bool colour);

// Test hook: every line (and every warning of init) of this module goes to `out`
// without colour; nullptr restores stderr with the configured colour choice.
void set_output_for_testing(std::ostream* out);

}  // namespace zelvo::log
