// The options of a miner that runs unattended: its config file, how long a stop
// waits for the pool, the log file and the log filter, and where and how eagerly
// the processor threads run. Declared after the miner's other options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cpu_placement.hpp"
#include "common/error.hpp"
#include "zelvo/command.hpp"

namespace zelvo::cli {

inline constexpr const char* kConfig = "config";
inline constexpr const char* kShutdownTimeout = "shutdown-timeout";
inline constexpr const char* kLogFilter = "log-filter";
inline constexpr const char* kLogFile = "log-file";
inline constexpr const char* kLogFileSize = "log-file-size";
inline constexpr const char* kLogFileCount = "log-file-count";
inline constexpr const char* kCpuPriority = "cpu-priority";
inline constexpr const char* kCpuAffinity = "cpu-affinity";

struct LogFileOptions {
    std::string path;
    std::uint64_t max_size = 10 * 1024 * 1024;  // bytes before the file is rotated
    std::uint16_t max_files = 5;                // rotated files kept beside the current one

    friend bool operator==(const LogFileOptions&, const LogFileOptions&) = default;
};

struct ServiceOptions {
    std::optional<std::string> config;
    std::uint16_t shutdown_timeout = 5;  // seconds
    std::optional<std::string> log_filter;
    std::optional<LogFileOptions> log_file;
    CpuPriority cpu_priority = CpuPriority::normal;
    std::vector<unsigned> cpu_affinity;  // processor thread i on cpu_affinity[i]; empty: anywhere

    friend bool operator==(const ServiceOptions&, const ServiceOptions&) = default;
};

// config, shutdown-timeout, log-filter, log-file, log-file-size, log-file-count,
// cpu-priority, cpu-affinity, in this order.
void add_service_options(CommandDefinition& definition);

// Fails with "Invalid value for <id>: <reason>", and on --log-file-size or
// --log-file-count without --log-file.
Result<ServiceOptions> extract_service_options(const ParsedOptions& options);

// A size in bytes with an optional K, M or G (x 1024, x 1024^2, x 1024^3), either
// letter case: "4096", "64K", "10M"; 1K at least.
Result<std::uint64_t> parse_byte_size(std::string_view text);

// Logical processors: numbers and ranges ("2", "4-7"), each one this process may
// run on (`usable`, ascending).
Result<std::vector<unsigned>> parse_processors(const std::vector<std::string>& values,
                                               const std::vector<unsigned>& usable);

// Every processor thread has its processor: no more threads than listed.
Result<void> check_affinity(const ServiceOptions& options, std::uint16_t threads);

}  // namespace zelvo::cli
