#include "api/metrics_text.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "common/text.hpp"

namespace zelvo::api {

namespace {

// Writes metric families one after another.
class Exposition {
public:
    // Call this once per family, right before its samples: the format wants the lines of a metric
    // in one group, and nothing here checks the order.
    void family(std::string_view name, std::string_view type, std::string_view help) {
        fmt::format_to(std::back_inserter(out_), "# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
    }
    // `labels` already in the format's syntax, without braces ("a=\"b\"").
    void sample(std::string_view name, std::string_view labels, double value) {
        out_ += name;
        if (!labels.empty()) fmt::format_to(std::back_inserter(out_), "{{{}}}", labels);
        out_ += ' ';
        out_ += number(value);
        out_ += '\n';
    }
    // Counts have their own overload because a double is exact only up to 2^53; here every digit
    // is kept. Callers must pass exactly this type or a double, since a plain int would make the
    // call ambiguous.
    void sample(std::string_view name, std::string_view labels, std::uint64_t value) {
        out_ += name;
        if (!labels.empty()) fmt::format_to(std::back_inserter(out_), "{{{}}}", labels);
        fmt::format_to(std::back_inserter(out_), " {}\n", value);
    }
    // Leaves the text moved from, so this is the last call on the object.
    std::string take() { return std::move(out_); }

private:
    // fmt would write "nan" and "inf", but the format spells them NaN, +Inf and -Inf. Other values
    // get the shortest digits that read back as the same double.
    static std::string number(double value) {
        if (std::isnan(value)) return "NaN";
        if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
        return fmt::format("{}", value);
    }

    std::string out_;
};

std::string label(std::string_view name, std::string_view value) {
    return fmt::format("{}=\"{}\"", name, label_value(value));
}

double seconds(double milliseconds) { return milliseconds / 1000.0; }

}  // namespace

std::string label_value(std::string_view text) {
    const bool utf8 = valid_utf8(text);
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            // Working byte by byte means an added backslash is never escaped again: a"b becomes
            // a\"b.
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            default: out += (!utf8 && static_cast<unsigned char>(c) >= 0x80) ? '?' : c;
        }
    }
    return out;
}

std::string metrics_text(const status::StatusSnapshot& s) {
    Exposition e;
    e.family("zelvo_info", "gauge", "The miner's version (always 1).");
    e.sample("zelvo_info", label("version", s.version), std::uint64_t{1});
    e.family("zelvo_uptime_seconds", "gauge", "Seconds since the miner started.");
    e.sample("zelvo_uptime_seconds", "", static_cast<std::uint64_t>(s.uptime.count()));

    e.family("zelvo_pool_info", "gauge", "The pool in use or last tried (always 1).");
    e.sample("zelvo_pool_info", label("address", s.pool.address) + "," + label("tls", s.pool.tls ? "true" : "false"),
             std::uint64_t{1});
    e.family("zelvo_pool_connected", "gauge", "1 while a pool connection is up, else 0.");
    e.sample("zelvo_pool_connected", "", std::uint64_t{s.pool.connected ? 1u : 0u});
    if (s.pool.connected_since) {
        e.family("zelvo_pool_connection_start_time_seconds", "gauge",
                 "When the current pool connection was made, in seconds since the Unix epoch.");
        const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(
            s.pool.connected_since->time_since_epoch());
        e.sample("zelvo_pool_connection_start_time_seconds", "", static_cast<std::uint64_t>(since_epoch.count()));
    }
    if (s.pool.difficulty) {
        e.family("zelvo_pool_difficulty", "gauge", "The share difficulty the pool set last.");
        e.sample("zelvo_pool_difficulty", "", *s.pool.difficulty);
    }

    struct Window {
        const char* name;
        double status::WorkerStatus::*worker;
        double status::StatusSnapshot::*total;
    };
    const Window windows[] = {
        {"10s", &status::WorkerStatus::hashrate_10s, &status::StatusSnapshot::hashrate_10s},
        {"60s", &status::WorkerStatus::hashrate_60s, &status::StatusSnapshot::hashrate_60s},
        {"15m", &status::WorkerStatus::hashrate_15m, &status::StatusSnapshot::hashrate_15m},
    };
    e.family("zelvo_hashrate_hashes_per_second", "gauge", "Hashes per second of all workers, by averaging window.");
    for (const Window& w : windows) e.sample("zelvo_hashrate_hashes_per_second", label("window", w.name), s.*w.total);
    if (!s.workers.empty()) {
        e.family("zelvo_worker_hashrate_hashes_per_second", "gauge",
                 "Hashes per second of each worker (cpu: all processor threads), by averaging window.");
        for (const auto& worker : s.workers) {
            for (const Window& w : windows) {
                e.sample("zelvo_worker_hashrate_hashes_per_second",
                         label("worker", worker.label) + "," + label("window", w.name), worker.*w.worker);
            }
        }
        e.family("zelvo_worker_hashes_total", "counter", "Hashes computed by each worker since the miner started.");
        for (const auto& worker : s.workers) {
            e.sample("zelvo_worker_hashes_total", label("worker", worker.label), worker.hashes);
        }
        e.family("zelvo_worker_hardware_errors_total", "counter",
                 "Nonces a device reported whose value failed the processor's check (0 for cpu).");
        for (const auto& worker : s.workers) {
            e.sample("zelvo_worker_hardware_errors_total", label("worker", worker.label), worker.hardware_errors);
        }
        e.family("zelvo_worker_shares_beyond_buffer_total", "counter",
                 "Shares a device found beyond the room of its result buffer, lost to the pool (0 for cpu).");
        for (const auto& worker : s.workers) {
            e.sample("zelvo_worker_shares_beyond_buffer_total", label("worker", worker.label),
                     worker.shares_beyond_buffer);
        }
    }

    e.family("zelvo_shares_found_total", "counter", "Shares found and handed to a pool connection.");
    e.sample("zelvo_shares_found_total", "", s.shares.found);
    e.family("zelvo_shares_total", "counter",
             "Shares by outcome: the pool's answer, or lost (unanswered when their connection ended).");
    const std::pair<const char*, std::uint64_t> outcomes[] = {
        {"accepted", s.shares.accepted},   {"stale", s.shares.stale},       {"duplicate", s.shares.duplicate},
        {"low_difficulty", s.shares.low_difficulty}, {"rejected", s.shares.rejected}, {"lost", s.shares.lost},
    };
    for (const auto& [outcome, count] : outcomes) e.sample("zelvo_shares_total", label("outcome", outcome), count);

    if (s.latency.last_ms) {
        e.family("zelvo_share_latency_last_seconds", "gauge",
                 "Time from submitting the last answered share to the pool's answer.");
        e.sample("zelvo_share_latency_last_seconds", "", seconds(*s.latency.last_ms));
    }
    e.family("zelvo_share_latency_seconds", "summary", "Time from submitting a share to the pool's answer.");
    e.sample("zelvo_share_latency_seconds_sum", "", seconds(s.latency.total_ms));
    e.sample("zelvo_share_latency_seconds_count", "", s.latency.answers);
    return e.take();
}

std::string health_metric_text(const Health& health) {
    Exposition e;
    e.family("zelvo_healthy", "gauge", "1 while /api/v1/health answers ok, else 0.");
    e.sample("zelvo_healthy", "", std::uint64_t{health.healthy() ? 1u : 0u});
    return e.take();
}

}  // namespace zelvo::api
