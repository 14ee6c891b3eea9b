/*
 * Job ids of unanswered shares sit in a map behind one mutex, while the outcome counters are
 * atomics read without it.
 */
#include "stratum/share_stats.hpp"

#include <utility>

#include <fmt/format.h>

namespace zelvo::stratum {

void ShareStats::insert_pending(std::uint32_t id, std::string job_id) {
    std::lock_guard lock(mutex_);
    pending_.insert_or_assign(id, std::move(job_id));
}

std::optional<std::string> ShareStats::take_pending(std::uint32_t id) {
    // Returning by value matters: a reference would point into the helper's local optional, which
    // is gone once the helper returns.
    return take_pending_locked(id, [](std::optional<std::string>& job_id) { return std::move(job_id); });
}

std::size_t ShareStats::pending_count() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

std::string ShareStats::display() const {
    auto part = [](const char* label, const std::atomic<std::uint64_t>& counter) {
        const std::uint64_t n = counter.load();
        return n == 0 ? std::string() : fmt::format("{}: {} ", label, n);
    };
    // pending_count() locks the mutex, so display() must not be called from a take_pending_locked
    // callback, which already holds it.
    return fmt::format("Shares: {}{}{}{}Pending: {}", part("Accepted", accepted), part("Stale", stale),
                       part("Low difficulty", low_difficulty), part("Duplicate", duplicate), pending_count());
}

}  // namespace zelvo::stratum
