#include "miner/hashrate_reporter.hpp"

#include <atomic>
#include <map>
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
    // The unit is chosen before rounding, so 999.999 prints as "1000.00 hash/s" and does not move
    // up to Khash/s.
    const ScaledRate scaled = scale_rate(rate);
    return fmt::format("{:.2f} {}", scaled.value, scaled.unit);
}

std::vector<ReportLine> report_lines(std::uint64_t total, const std::vector<DeviceCount>& devices, double elapsed) {
    std::vector<ReportLine> lines;
    if (total > 0) {
        lines.push_back({spdlog::level::info,
                         "Current hashrate is " + format_rate(static_cast<double>(total) / elapsed)});
    } else {
        lines.push_back({spdlog::level::warn,
                         "Workers stalled or crashed. Considered reducing workload and check that your node is synced"});
    }
    for (const DeviceCount& device : devices) {
        const std::string head = fmt::format("Device {}:", device.label);
        const std::string errors =
            device.hardware_errors == 0
                ? std::string()
                : fmt::format(", {} hardware error{}", device.hardware_errors, device.hardware_errors == 1 ? "" : "s");
        if (device.hashes > 0) {
            lines.push_back(
                {spdlog::level::info, head + " " + format_rate(static_cast<double>(device.hashes) / elapsed) + errors});
        } else {
            lines.push_back({spdlog::level::warn, head + "0 hash/s" + errors});
        }
    }
    return lines;
}

namespace {

// Hashes since the previous look; moves `previous` on.
std::uint64_t since(const HashCounter& counter, std::uint64_t& previous) {
    const std::uint64_t now = counter->load(std::memory_order_relaxed);
    // Unsigned subtraction gives the right difference even if the counter wraps around once
    // between two looks.
    const std::uint64_t done = now - previous;
    previous = now;
    return done;
}

}  // namespace

HashDifferences::HashDifferences(std::shared_ptr<const WorkerCounters> counters) : counters_(std::move(counters)) {
    // Counting starts from the baseline because a counter can outlive a connection: with a
    // baseline of 5,000 and a count of 5,300, the first interval has 300 hashes, not 5,300.
    if (counters_->cpu) previous_cpu_ = counters_->cpu->baseline;
    for (const auto& device : counters_->devices) previous_devices_.push_back(device.baseline);
}

HashDifferences::Interval HashDifferences::next() {
    Interval interval;
    if (counters_->cpu) interval.total = since(counters_->cpu->counter, previous_cpu_);
    std::map<std::string, DeviceCount> by_label;
    for (std::size_t i = 0; i < counters_->devices.size(); ++i) {
        const CountedWorker& device = counters_->devices[i];
        const std::uint64_t done = since(device.counter, previous_devices_[i]);
        interval.total += done;
        const std::uint64_t errors = device.state ? device.state->hardware_errors.load(std::memory_order_relaxed) : 0;
        by_label.insert_or_assign(device.label, DeviceCount{device.label, done, errors});
    }
    for (auto& [label, count] : by_label) interval.devices.push_back(std::move(count));
    return interval;
}

double elapsed_seconds(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to) noexcept {
    if (to <= from) return 0.0;
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
    // Whole seconds and the remainder are converted separately, so 10,500,000,000 ns becomes 10 +
    // 0.5 = 10.5.
    return static_cast<double>(nanos / 1'000'000'000) + static_cast<double>(nanos % 1'000'000'000) / 1e9;
}

// Shared by the reporter and its coroutine. The strand must stay declared before the timer, which
// is constructed from it.
struct HashrateReporter::State {
    State(asio::any_io_executor executor, std::shared_ptr<const WorkerCounters> workers,
          std::chrono::steady_clock::duration every)
        : strand(asio::make_strand(std::move(executor))),
          timer(strand),
          differences(std::move(workers)),
          period(every) {}

    asio::strand<asio::any_io_executor> strand;
    asio::steady_timer timer;  // used on the strand only
    HashDifferences differences;  // strand only
    std::chrono::steady_clock::duration period;
    std::atomic<bool> aborted{false};
};

namespace {

using Clock = std::chrono::steady_clock;
// A tick this much later than its deadline counts as missed; the schedule then
// restarts from the late tick.
constexpr auto kLateness = std::chrono::milliseconds(5);

void report(HashrateReporter::State& s, double elapsed) {
    const HashDifferences::Interval interval = s.differences.next();
    auto& log = log::get(log::targets::miner);
    for (const ReportLine& line : report_lines(interval.total, interval.devices, elapsed)) {
        log.log(line.level, "{}", line.text);
    }
}

asio::awaitable<void> run(std::shared_ptr<HashrateReporter::State> s) {
    // The first deadline is already due, so the first tick comes at once. It only sets `previous`,
    // and the first report follows one period later.
    Clock::time_point deadline = Clock::now();
    std::optional<Clock::time_point> previous;
    while (!s->aborted.load(std::memory_order_acquire)) {
        s->timer.expires_at(deadline);
        auto [ec] = co_await s->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        // The flag is read again because a cancel that arrives after the timer has expired leaves
        // `ec` clear.
        if (ec || s->aborted.load(std::memory_order_acquire)) co_return;

        const Clock::time_point tick = deadline;
        const Clock::time_point now = Clock::now();
        // Adding the period to the deadline, not to the wake time, keeps small delays from piling
        // up. With a 10 s period and a deadline at 10.000, waking at 10.003 gives 20.000 next, but
        // waking at 10.020 gives 20.020.
        deadline = now > tick + kLateness ? now + s->period : tick + s->period;
        if (previous) report(*s, elapsed_seconds(*previous, tick));
        previous = tick;
    }
}

}  // namespace

std::shared_ptr<HashrateReporter> HashrateReporter::start(asio::any_io_executor executor,
                                                          std::shared_ptr<const WorkerCounters> counters,
                                                          std::chrono::steady_clock::duration period) {
    auto state = std::make_shared<State>(std::move(executor), std::move(counters), period);
    // The coroutine holds its own reference to the state, so the strand and timer stay alive while
    // it runs, even if the reporter is gone.
    asio::co_spawn(state->strand, run(state), asio::detached);
    return std::make_shared<HashrateReporter>(std::move(state));
}

void HashrateReporter::abort() {
    // The exchange makes repeated calls harmless: only the first one posts a cancel.
    if (state_->aborted.exchange(true, std::memory_order_acq_rel)) return;
    // The timer belongs to the strand: cancel it there. The flag covers a task
    // that has not started waiting yet.
    asio::post(state_->strand, [state = state_] { state->timer.cancel(); });
}

}  // namespace zelvo::miner
