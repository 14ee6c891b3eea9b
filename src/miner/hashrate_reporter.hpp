// The hash-rate report: every ten seconds, the rate of the whole miner and of
// every device worker, from the differences of the cumulative counters that the
// mining threads fill.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <spdlog/common.h>

#include "miner/counters.hpp"

namespace zelvo::miner {

struct ScaledRate {
    double value;
    std::string_view unit;
};

// Hashes per second as the value and unit shown: below 1000 "hash/s", then
// "Khash/s", "Mhash/s", "Ghash/s", "Thash/s"; 1e15 and more undivided in "hash/s".
ScaledRate scale_rate(double rate) noexcept;

// "1.23 Khash/s": the scaled value with two decimals and its unit.
std::string format_rate(double rate);

struct ReportLine {
    spdlog::level::level_enum level;
    std::string text;
};

// One device in a report: its hashes in the interval, and its hardware errors
// since the process started (shown when not zero).
struct DeviceCount {
    std::string label;
    std::uint64_t hashes = 0;
    std::uint64_t hardware_errors = 0;
    friend bool operator==(const DeviceCount&, const DeviceCount&) = default;
};

// The lines of one report: `total` hashes and each device's count over
// `elapsed` seconds.
std::vector<ReportLine> report_lines(std::uint64_t total, const std::vector<DeviceCount>& devices, double elapsed);

// What the workers did since the previous look: in total, and per device label
// (in label order; of several devices with one label the last one shows, while
// the total has them all). The first look counts from the workers' baselines.
class HashDifferences {
public:
    struct Interval {
        std::uint64_t total = 0;
        std::vector<DeviceCount> devices;
    };

    explicit HashDifferences(std::shared_ptr<const WorkerCounters> counters);
    Interval next();

private:
    std::shared_ptr<const WorkerCounters> counters_;
    std::uint64_t previous_cpu_ = 0;
    std::vector<std::uint64_t> previous_devices_;
};

// Seconds from `from` to `to`, 0 when `to` is not later.
double elapsed_seconds(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to) noexcept;

// The running report task. The first tick comes at once and only records its
// time; a late tick moves the schedule (the next one comes a full period later).
class HashrateReporter {
public:
    static constexpr std::chrono::seconds kPeriod{10};

    // Reports what HashDifferences finds, every period.
    static std::shared_ptr<HashrateReporter> start(asio::any_io_executor executor,
                                                   std::shared_ptr<const WorkerCounters> counters,
                                                   std::chrono::steady_clock::duration period = kPeriod);

    // Ends the task at its next opportunity on the executor; callable from any
    // thread, more than once.
    void abort();

    struct State;
    explicit HashrateReporter(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

}  // namespace zelvo::miner
