/*
 * Searches for the launch size that takes about kTarget by scaling the current size with the ratio
 * of target to measured time. record drives it: skip the first launch at a size, measure the next,
 * then either settle or move to a new size and repeat. After settling, the same method only
 * watches for drift.
 */
#include "worker/launch_size.hpp"

#include <algorithm>
#include <cmath>

namespace zelvo::opencl {

namespace {

constexpr double kMaxFactor = 16;
// A measured size within this share of the current one settles it.
constexpr double kSettleBand = 0.25;
constexpr unsigned kDriftLaunches = 3;

}  // namespace

LaunchSizer::LaunchSizer(Limits limits) : limits_(limits) {
    limits_.step = std::max<std::uint64_t>(limits_.step, 1);
    const std::uint64_t step = limits_.step;
    // With step 64, a minimum of 100 becomes 128 and a maximum of 1000 becomes 960.
    limits_.minimum = std::max<std::uint64_t>((limits_.minimum + step - 1) / step, 1) * step;
    limits_.maximum = std::max(limits_.maximum / step * step, limits_.minimum);
    size_ = limits_.minimum;
}

std::uint64_t LaunchSizer::round(double nonces) const noexcept {
    // Rounds to the nearest whole step and clamps in steps, so the result is a multiple of `step`
    // within the limits.
    const double steps = std::floor(nonces / static_cast<double>(limits_.step) + 0.5);
    const double low = static_cast<double>(limits_.minimum / limits_.step);
    const double high = static_cast<double>(limits_.maximum / limits_.step);
    return static_cast<std::uint64_t>(std::clamp(steps, low, high)) * limits_.step;
}

std::uint64_t LaunchSizer::wanted(std::chrono::nanoseconds took) const noexcept {
    const double current = static_cast<double>(size_);
    // A time of zero or less would make the division meaningless, so it counts as the largest
    // growth. Otherwise, 25 ms at size 1024 gives a ratio of 4 and asks for 4096.
    const double ratio = took.count() <= 0 ? kMaxFactor
                                           : std::chrono::duration<double>(kTarget).count() /
                                                 std::chrono::duration<double>(took).count();
    return round(current * std::clamp(ratio, 1 / kMaxFactor, kMaxFactor));
}

LaunchSizer::Change LaunchSizer::record(std::chrono::nanoseconds took) {
    if (settled_) {
        const bool slow = took > 2 * kTarget && size_ > limits_.minimum;
        const bool fast = took < kTarget / 2 && size_ < limits_.maximum;
        drifting_ = slow || fast ? drifting_ + 1 : 0;
        if (drifting_ < kDriftLaunches) return Change::none;
        // The last of those launches was timed at this size: it counts as this
        // size's measurement.
        settled_ = false;
        drifting_ = 0;
        const std::uint64_t next = wanted(took);
        // True only if rounding or a limit left the size unchanged; a new size still gets its
        // untimed first launch.
        timed_at_size_ = next == size_;
        size_ = next;
        return Change::drifted;
    }
    if (!timed_at_size_) {
        timed_at_size_ = true;
        return Change::none;
    }
    const std::uint64_t next = wanted(took);
    const double off = std::abs(static_cast<double>(next) / static_cast<double>(size_) - 1);
    // Settling keeps the current size, not `next`: at 1024, a wish for 1280 is off by 0.25 and
    // settles at 1024.
    if (next == size_ || off <= kSettleBand) {
        settled_ = true;
        settled_time_ = took;
        return Change::settled;
    }
    size_ = next;
    timed_at_size_ = false;
    return Change::resized;
}

void LaunchSizer::cap(std::uint64_t maximum) {
    limits_.maximum = std::max(maximum / limits_.step * limits_.step, limits_.minimum);
    if (size_ > limits_.maximum) {
        size_ = limits_.maximum;
        timed_at_size_ = false;
        settled_ = false;
    }
}

}  // namespace zelvo::opencl
