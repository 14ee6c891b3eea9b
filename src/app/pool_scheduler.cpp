/*
 * Turns the outcome of each attempt into a PoolSwitch or no move. The move carries both indices
 * and the failure count, so switch_text can word the log line without asking the scheduler.
 */
#include "app/pool_scheduler.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace zelvo::app {

PoolScheduler::PoolScheduler(std::size_t pool_count, unsigned retries)
    : pool_count_(std::max<std::size_t>(pool_count, 1)), retries_(std::max(retries, 1u)) {}

std::optional<PoolSwitch> PoolScheduler::attempt_ended(bool got_job) {
    if (got_job) {
        failures_ = 0;
        return std::nullopt;
    }
    ++failures_;
    if (pool_count_ == 1 || failures_ < retries_) return std::nullopt;
    // With 3 pools and 3 retries, the third failure in a row on index 2 gives {2, 0, 3}: the wrap
    // reaches the primary, yet the count still marks it as a failure move.
    const PoolSwitch move{current_, (current_ + 1) % pool_count_, failures_};
    current_ = move.to;
    failures_ = 0;
    return move;
}

PoolSwitch PoolScheduler::return_to_primary() {
    const PoolSwitch move{current_, 0, 0};
    current_ = 0;
    failures_ = 0;
    return move;
}

std::string switch_text(const PoolSwitch& move, const std::vector<net::PoolAddress>& pools) {
    const std::string head = fmt::format("Switching to pool {} of {}: {}", move.to + 1, pools.size(), pools[move.to].text);
    if (move.failures == 0) return head + " (the primary pool answers again)";
    return fmt::format("{} ({} failed attempt{} on {})", head, move.failures, move.failures == 1 ? "" : "s",
                       pools[move.from].text);
}

}  // namespace zelvo::app
