#include "miner/hashrate_reporter.hpp"

#include <atomic>
#include <mutex>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "logging/log.hpp"

namespace zelvo::miner {

ScaledRate scale_rate(double rate) noexcept {
    if (rate < 1e3) return {rate, "hash/s"};
    if (rate < 1e6) return {rate / 1e3, "Khash/s"};
    if (rate < 1e9) return {rate / 1e6, "Mhash/s"};
    if (rate < 1e12) return {rate / 1e9, "Ghash/s"};
    if (rate < 1e15) return {rate / 1e12, "Thash/s"};
    return {rate, "hash/s"};
}

std::string format_rate(double rate) {
    const ScaledRate scaled = scale_rate(rate);
    return fmt::format("{:.2f} {}", scaled.value, scaled.unit);
}

std::vector<ReportLine> report_lines(std::uint64_t total,
                                     const std::vector<std::pair<std::string, std::uint64_t>>& devices,
                                     double elapsed) {
    std::vector<ReportLine> lines;
    if (total > 0) {
        lines.push_back({spdlog::level::info,
                         "Current hashrate is " + format_rate(static_cast<double>(total) / elapsed)});
    } else {
        lines.push_back({spdlog::level::warn,
                         "Workers stalled or crashed. Considered reducing workload and check that your node is synced"});
    }
    for (const auto& [label, count] : devices) {
        std::string head = fmt::format("Device {}:", label);
        if (count > 0) {
            lines.push_back({spdlog::level::info, head + " " + format_rate(static_cast<double>(count) / elapsed)});
        } else {
            lines.push_back({spdlog::level::warn, head + "0 hash/s"});
        }
    }
    return lines;
}

double elapsed_seconds(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to) noexcept {
    if (to <= from) return 0.0;
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
    return static_cast<double>(nanos / 1'000'000'000) + static_cast<double>(nanos % 1'000'000'000) / 1e9;
}

struct HashrateReporter::State {
    State(asio::any_io_executor executor, HashCounter hashes, std::shared_ptr<DeviceCounters> devices,
          std::chrono::steady_clock::duration every)
        : strand(asio::make_strand(std::move(executor))),
          timer(strand),
          hash_counter(std::move(hashes)),
          device_counters(std::move(devices)),
          period(every) {}

    asio::strand<asio::any_io_executor> strand;
    asio::steady_timer timer;  // used on the strand only
    HashCounter hash_counter;
    std::shared_ptr<DeviceCounters> device_counters;
    std::chrono::steady_clock::duration period;
    std::atomic<bool> aborted{false};
};

namespace {

using Clock = std::chrono::steady_clock;
// A tick this much later than its deadline counts as missed; the schedule then
// restarts from the late tick.
constexpr auto kLateness = std::chrono::milliseconds(5);

void report(HashrateReporter::State& s, double elapsed) {
    const std::uint64_t total = s.hash_counter->exchange(0, std::memory_order_relaxed);
    auto& log = log::get(log::targets::miner);
    // The device map stays locked while its lines are logged.
    std::lock_guard lock(s.device_counters->mutex);
    std::vector<std::pair<std::string, std::uint64_t>> devices;
    devices.reserve(s.device_counters->counters.size());
    for (const auto& [label, counter] : s.device_counters->counters) {
        devices.emplace_back(label, counter->exchange(0, std::memory_order_relaxed));
    }
    for (const ReportLine& line : report_lines(total, devices, elapsed)) {
        log.log(line.level, "{}", line.text);
    }
}

asio::awaitable<void> run(std::shared_ptr<HashrateReporter::State> s) {
    Clock::time_point deadline = Clock::now();
    std::optional<Clock::time_point> previous;
    while (!s->aborted.load(std::memory_order_acquire)) {
        s->timer.expires_at(deadline);
        auto [ec] = co_await s->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        if (ec || s->aborted.load(std::memory_order_acquire)) co_return;

        const Clock::time_point tick = deadline;
        const Clock::time_point now = Clock::now();
        deadline = now > tick + kLateness ? now + s->period : tick + s->period;
        if (previous) report(*s, elapsed_seconds(*previous, tick));
        previous = tick;
    }
}

}  // namespace

std::shared_ptr<HashrateReporter> HashrateReporter::start(asio::any_io_executor executor, HashCounter hash_counter,
                                                          std::shared_ptr<DeviceCounters> device_counters,
                                                          std::chrono::steady_clock::duration period) {
    auto state = std::make_shared<State>(std::move(executor), std::move(hash_counter),
                                         std::move(device_counters), period);
    asio::co_spawn(state->strand, run(state), asio::detached);
    return std::make_shared<HashrateReporter>(std::move(state));
}

void HashrateReporter::abort() {
    if (state_->aborted.exchange(true, std::memory_order_acq_rel)) return;
    // The timer belongs to the strand: cancel it there. The flag covers a task
    // that has not started waiting yet.
    asio::post(state_->strand, [state = state_] { state->timer.cancel(); });
}

}  // namespace zelvo::miner
