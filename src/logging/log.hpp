// Leveled logging by target (module path), shared by the miner and its plug-ins.
//
// Each deliverable (the executable, each plug-in library) links its own copy of
// this library and so keeps its own logging state.
//
//   zelvo::log::get(zelvo::log::targets::miner).info("launching: {} cpu miners", n);
//
// Line layout: "[2026-12-13T18:03:40Z INFO  zelvo_miner::cli] message", on stderr;
// further lines of a message are indented by four spaces.
#pragma once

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
inline constexpr std::string_view stratum = "zelvo_miner::client::stratum";
inline constexpr std::string_view codec = "zelvo_miner::client::stratum::statum_codec";
inline constexpr std::string_view opencl = "zelvoopencl";
inline constexpr std::string_view opencl_worker = "zelvoopencl::worker";
}  // namespace targets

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

}  // namespace zelvo::log
