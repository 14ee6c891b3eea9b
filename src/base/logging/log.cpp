// The module's logging state: one sink writing the line layout to stderr, and one
// logger per target whose level follows the installed filter. Nothing goes through
// spdlog's global registry, so every library that links this keeps its own state.
#include "logging/log.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <map>
#include <mutex>
#include <ostream>
#include <regex>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/sink.h>

#include "common/terminal.hpp"
#include "logging/filter.hpp"

namespace zelvo::log {
namespace {

std::string_view level_name(Level level) {
    switch (level) {
        case Level::trace: return "TRACE";
        case Level::debug: return "DEBUG";
        case Level::info: return "INFO";
        case Level::warn: return "WARN";
        case Level::err:
        case Level::critical: return "ERROR";
        default: return "";
    }
}

std::string_view level_colour(Level level) {
    switch (level) {
        case Level::trace: return "\x1b[36m";
        case Level::debug: return "\x1b[34m";
        case Level::info: return "\x1b[32m";
        case Level::warn: return "\x1b[33m";
        default: return "\x1b[31m";
    }
}

std::string_view target_of(const spdlog::details::log_msg& msg) {
    return {msg.logger_name.data(), msg.logger_name.size()};
}

std::string_view message_of(const spdlog::details::log_msg& msg) { return {msg.payload.data(), msg.payload.size()}; }

// The line layout for spdlog's own file sinks.
class LineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        const std::string line = format_line(msg.time, msg.level, target_of(msg), message_of(msg), false);
        dest.append(line.data(), line.data() + line.size());
    }
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

// Writes formatted lines to stderr (or a test stream) and the log file, applying
// the message filter.
class LineSink final : public spdlog::sinks::sink {
public:
    void log(const spdlog::details::log_msg& msg) override {
        const std::string_view message = message_of(msg);
        std::lock_guard lock(mutex_);
        if (forward_) {
            forward_(std::min(static_cast<int>(msg.level), static_cast<int>(Level::err)), target_of(msg), message);
            return;
        }
        if (message_filter_ && !std::regex_search(message.begin(), message.end(), *message_filter_)) return;
        const bool plain = test_output_ || journal_;
        std::string line = format_line(msg.time, msg.level, target_of(msg), message, plain ? false : colour_);
        write_locked(journal_ && !test_output_ ? journal_line(msg.level, line) : line);
        if (file_) write_file_locked(msg);
    }

    void flush() override {
        std::lock_guard lock(mutex_);
        if (test_output_)
            test_output_->flush();
        else
            std::fflush(stderr);
        if (file_) {
            try {
                file_->flush();
            } catch (const std::exception&) {
                // Reported with the next line that fails.
            }
        }
    }

    void set_file(std::shared_ptr<spdlog::sinks::sink> file) {
        std::lock_guard lock(mutex_);
        file_ = std::move(file);
    }

    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

    void configure(std::optional<std::regex> message_filter, bool colour) {
        std::lock_guard lock(mutex_);
        message_filter_ = std::move(message_filter);
        colour_ = colour;
    }

    void set_forward(Forward forward) {
        std::lock_guard lock(mutex_);
        forward_ = std::move(forward);
    }

    void set_test_output(std::ostream* out) {
        std::lock_guard lock(mutex_);
        test_output_ = out;
    }

    // Plain text beside the log lines (warnings about the configuration).
    void write(std::string_view text) {
        std::lock_guard lock(mutex_);
        write_locked(text);
    }

private:
    // A full disk or a removed folder costs the file its lines, never the miner:
    // the first failure is said on stderr, and the file is tried again with every line.
    void write_file_locked(const spdlog::details::log_msg& msg) {
        try {
            file_->log(msg);
            file_failed_ = false;
        } catch (const std::exception& e) {
            if (!file_failed_) write_locked(std::string("warning: the log file cannot be written: ") + e.what() + "\n");
            file_failed_ = true;
        }
    }

    void write_locked(std::string_view text) {
        if (test_output_) {
            test_output_->write(text.data(), static_cast<std::streamsize>(text.size()));
        } else {
            std::fwrite(text.data(), 1, text.size(), stderr);
        }
    }

    std::mutex mutex_;
    std::optional<std::regex> message_filter_;
    bool colour_ = stderr_shows_colour();
    const bool journal_ = stderr_is_journal();
    std::ostream* test_output_ = nullptr;
    std::shared_ptr<spdlog::sinks::sink> file_;
    bool file_failed_ = false;
    Forward forward_;
};

struct State {
    std::mutex mutex;
    std::shared_ptr<LineSink> sink = std::make_shared<LineSink>();
    std::vector<Directive> directives = configure(std::nullopt, false).directives;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    bool forwarding = false;  // every level goes on: the receiver filters
};

// Never destroyed: threads and static destructors may still log while the process ends.
State& state() {
    static State* s = new State;
    return *s;
}

bool want_colour(const std::optional<std::string>& style) {
    if (style == "always") return true;
    if (style == "never") return false;
    return stderr_shows_colour();
}

}  // namespace

Settings Settings::from_environment(bool debug) {
    Settings s;
    s.debug = debug;
    if (const char* v = std::getenv(kFilterVariable)) s.filter = v;
    if (const char* v = std::getenv(kStyleVariable)) s.style = v;
    // As the NO_COLOR convention has it: set and not empty; only an explicit
    // "always" of our own outweighs it.
    if (const char* v = std::getenv(kNoColorVariable); v && *v != '\0' && s.style != "always") s.style = "never";
    return s;
}

void init(const Settings& settings, std::optional<std::string_view> option_filter, bool report_problems) {
    State& s = state();
    const auto text = [](const std::optional<std::string>& t) {
        return t ? std::optional<std::string_view>(*t) : std::nullopt;
    };
    Filter config = configure_layers(settings.debug, {option_filter, text(settings.filter)});
    if (report_problems) {
        for (const auto& warning : config.warnings) s.sink->write(warning + "\n");
    }

    std::optional<std::regex> message_filter;
    if (config.message_filter) message_filter.emplace(*config.message_filter);
    s.sink->configure(std::move(message_filter), want_colour(settings.style));

    std::lock_guard lock(s.mutex);
    s.directives = std::move(config.directives);
    if (s.forwarding) return;
    for (auto& [name, logger] : s.loggers) logger->set_level(level_for(s.directives, name));
}

void forward_to(Forward forward) {
    State& s = state();
    s.sink->set_forward(std::move(forward));
    std::lock_guard lock(s.mutex);
    s.forwarding = true;
    for (auto& [name, logger] : s.loggers) logger->set_level(Level::trace);
}

spdlog::logger& get(std::string_view target) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.loggers.find(target);
    if (it == s.loggers.end()) {
        auto logger = std::make_shared<spdlog::logger>(std::string(target), s.sink);
        logger->set_level(s.forwarding ? Level::trace : level_for(s.directives, target));
        logger->flush_on(Level::trace);
        it = s.loggers.emplace(std::string(target), std::move(logger)).first;
    }
    return *it->second;
}

std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                        std::string_view message, bool colour) {
    // The calendar from <chrono>: UTC on every system, no C library call.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const auto day = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss clock{seconds - day};
    char stamp[40];
    const int written = std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                                      static_cast<int>(clock.seconds().count()));
    const std::size_t stamp_length = written > 0 ? static_cast<std::size_t>(written) : 0;

    std::string line;
    line.reserve(message.size() + target.size() + 40);
    line += '[';
    line.append(stamp, stamp_length);
    line += ' ';
    const std::string_view name = level_name(level);
    if (colour) line += level_colour(level);
    line += name;
    if (colour) line += "\x1b[0m";
    line.append(name.size() < 5 ? 5 - name.size() : 0, ' ');
    line += ' ';
    line += target;
    line += "] ";
    for (char c : message) {
        line += c;
        if (c == '\n') line += "    ";
    }
    line += '\n';
    return line;
}

Result<void> add_file(const FileSettings& file) {
    try {
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.path, file.max_size, file.max_files);
        sink->set_formatter(std::make_unique<LineFormatter>());
        state().sink->set_file(std::move(sink));
    } catch (const std::exception& e) {
        return Error::msg(e.what());
    }
    return {};
}

std::string journal_line(Level level, std::string_view line) {
    const char* priority = "<6>";
    switch (level) {
        case Level::critical:
        case Level::err: priority = "<3>"; break;
        case Level::warn: priority = "<4>"; break;
        case Level::debug:
        case Level::trace: priority = "<7>"; break;
        default: break;
    }
    std::string out;
    out.reserve(line.size() + 8);
    bool line_start = true;
    for (char c : line) {
        if (line_start) out += priority;
        out += c;
        line_start = c == '\n';
    }
    return out;
}

void set_output_for_testing(std::ostream* out) { state().sink->set_test_output(out); }

}  // namespace zelvo::log
