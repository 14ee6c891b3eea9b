// Leveled logging by target (module path), shared by the miner and its plug-ins.
//
// Each deliverable (the executable, each plug-in library) links its own copy of
// this library and so keeps its own logging state.
//
//   zelvo::log::get(zelvo::log::targets::miner).info("launching: {} cpu miners", n);
//
// Line layout: "[2026-12-13T18:03:40Z INFO  zelvo_miner::cli] message", on stderr;
// further lines of a message are indented by four spaces.
//
// Before init() every target logs at info level with the same layout, so that
// libraries and tests can log without any set-up.
#pragma once

#include <chrono>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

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

struct Settings {
    std::optional<std::string> filter;  // ZELVO_LOG
    std::optional<std::string> style;   // ZELVO_LOG_STYLE: "always", "never", anything else = auto
    bool debug = false;                 // the miner's --debug flag
    static Settings from_environment(bool debug);
};

// Installs the configuration for this module; loggers obtained before keep working
// and follow the new levels. Malformed filter text is reported on stderr.
void init(const Settings& settings);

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
