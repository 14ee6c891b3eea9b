#include "cli/service_options.hpp"

#include <algorithm>
#include <limits>

#include "cli/command_line.hpp"
#include "zelvo/value_check.hpp"

namespace zelvo::cli {

namespace {

// "0-3,8,10-11": the usable processors, runs joined.
std::string processors_text(const std::vector<unsigned>& cpus) {
    std::string out;
    for (std::size_t i = 0; i < cpus.size();) {
        std::size_t j = i;
        while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
        if (!out.empty()) out += ",";
        out += std::to_string(cpus[i]);
        if (j > i) out += "-" + std::to_string(cpus[j]);
        i = j + 1;
    }
    return out;
}

Result<unsigned> processor_number(std::string_view text) {
    const auto parsed = value_check::parse_u16(text);
    if (!parsed || text.starts_with('+'))
        return Error::msg("'" + std::string(text) + "' is no logical processor number");
    return *parsed.value;
}

}  // namespace

void add_service_options(CommandDefinition& d) {
    auto config = valued(kConfig, kConfig, 0, "FILE",
                         "Read the settings from this JSON file (keys: the long option names); the command line wins");
    d.options.push_back(std::move(config));

    auto timeout = valued(kShutdownTimeout, kShutdownTimeout, 0, "SECONDS",
                          "At Ctrl-C or SIGTERM, wait this long for the pool's answers to the shares already sent");
    timeout.check = ValueCheck::u16;
    timeout.default_value = "5";
    d.options.push_back(std::move(timeout));

    d.options.push_back(valued(kLogFilter, kLogFilter, 0, "FILTER",
                               "Log levels by target, as in ZELVO_LOG (which, when set, comes on top): "
                               "info,zelvo_miner::client::stratum=debug"));
    d.options.push_back(
        valued(kLogFile, kLogFile, 0, "FILE", "Write the log to this file too (no colour), rotated by size"));
    auto size = valued(kLogFileSize, kLogFileSize, 0, "SIZE",
                       "Rotate the log file when it reaches this size: bytes, or with K, M or G");
    size.default_value = "10M";
    d.options.push_back(std::move(size));
    auto count = valued(kLogFileCount, kLogFileCount, 0, "N", "Rotated log files kept beside the current one");
    count.check = ValueCheck::u16;
    count.default_value = "5";
    d.options.push_back(std::move(count));

    auto priority = valued(kCpuPriority, kCpuPriority, 0, "PRIORITY",
                           "Scheduling priority of the processor mining threads: idle, low or normal (unchanged)");
    priority.default_value = "normal";
    d.options.push_back(std::move(priority));
    auto affinity = valued(kCpuAffinity, kCpuAffinity, 0, "LIST",
                           "Pin processor thread i to the i-th logical processor listed (0,2,4-7)");
    affinity.multiple = true;
    d.options.push_back(std::move(affinity));
}

Result<std::uint64_t> parse_byte_size(std::string_view text) {
    namespace vc = value_check;
    std::uint64_t scale = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 'k':
            case 'K': scale = std::uint64_t{1} << 10; break;
            case 'm':
            case 'M': scale = std::uint64_t{1} << 20; break;
            case 'g':
            case 'G': scale = std::uint64_t{1} << 30; break;
            default: break;
        }
        if (scale != 1) text.remove_suffix(1);
    }
    if (text.empty()) return Error::msg(std::string(scale == 1 ? vc::kEmptyInteger : vc::kInvalidDigit));
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return Error::msg(std::string(vc::kInvalidDigit));
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (kMax - digit) / 10) return Error::msg(std::string(vc::kTooLarge));
        value = value * 10 + digit;
    }
    if (value > kMax / scale) return Error::msg(std::string(vc::kTooLarge));
    value *= scale;
    if (value < 1024) return Error::msg("a log file of less than 1K would rotate at every few lines");
    return value;
}

Result<std::vector<unsigned>> parse_processors(const std::vector<std::string>& values,
                                               const std::vector<unsigned>& usable) {
    std::vector<unsigned> out;
    for (const auto& value : values) {
        const auto dash = value.find('-');
        auto first = processor_number(std::string_view(value).substr(0, dash));
        if (!first) return std::move(first).error();
        unsigned last = *first;
        if (dash != std::string::npos) {
            auto end = processor_number(std::string_view(value).substr(dash + 1));
            if (!end) return std::move(end).error();
            if (*end < *first) return Error::msg("the range '" + value + "' runs backwards");
            last = *end;
        }
        for (unsigned cpu = *first; cpu <= last; ++cpu) {
            if (!std::binary_search(usable.begin(), usable.end(), cpu)) {
                return Error::msg("logical processor " + std::to_string(cpu) + " is not one this process may use (" +
                                  (usable.empty() ? std::string("none known") : processors_text(usable)) + ")");
            }
            out.push_back(cpu);
        }
    }
    return out;
}

Result<ServiceOptions> extract_service_options(const ParsedOptions& options) {
    ServiceOptions out;
    out.config = options.value_of(kConfig);
    if (auto timeout = options.value_of(kShutdownTimeout)) {
        const auto parsed = value_check::parse_u16(*timeout);
        if (!parsed) return invalid_value(kShutdownTimeout, parsed.reason);
        out.shutdown_timeout = *parsed.value;
    }
    out.log_filter = options.value_of(kLogFilter);

    const auto given = [&options](const char* id) {
        const auto it = options.entries.find(id);
        return it != options.entries.end() && it->second.occurrences > 0;
    };
    if (auto path = options.value_of(kLogFile)) {
        if (path->empty()) return invalid_value(kLogFile, "the file name is empty");
        LogFileOptions file;
        file.path = *path;
        if (auto size = options.value_of(kLogFileSize)) {
            auto bytes = parse_byte_size(*size);
            if (!bytes) return invalid_value(kLogFileSize, bytes.error().display());
            file.max_size = *bytes;
        }
        if (auto count = options.value_of(kLogFileCount)) {
            const auto parsed = value_check::parse_u16(*count);
            if (!parsed) return invalid_value(kLogFileCount, parsed.reason);
            file.max_files = *parsed.value;
        }
        out.log_file = std::move(file);
    } else if (given(kLogFileSize) || given(kLogFileCount)) {
        return Error::msg("--log-file-size and --log-file-count are for the file that --log-file names");
    }

    if (auto priority = options.value_of(kCpuPriority)) {
        const auto parsed = parse_priority(*priority);
        if (!parsed) return invalid_value(kCpuPriority, "'" + *priority + "' is none of idle, low, normal");
        out.cpu_priority = *parsed;
    }
    if (auto cpus = options.values_of(kCpuAffinity)) {
        auto parsed = parse_processors(*cpus, usable_processors());
        if (!parsed) return invalid_value(kCpuAffinity, parsed.error().display());
        out.cpu_affinity = std::move(parsed).value();
    }
    return out;
}

Result<void> check_affinity(const ServiceOptions& options, std::uint16_t threads) {
    if (options.cpu_affinity.empty() || threads <= options.cpu_affinity.size()) return {};
    return invalid_value(kCpuAffinity, std::to_string(threads) + " processor threads, but only " +
                                           std::to_string(options.cpu_affinity.size()) + " logical processors listed");
}

}  // namespace zelvo::cli
