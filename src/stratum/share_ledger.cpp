#include "stratum/share_ledger.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "stratum/message.hpp"

namespace zelvo::stratum {

namespace {

// "Some(\"7d2f\")" or "None", as the rejection warnings show a job id.
std::string job_id_debug(const std::optional<std::string>& job_id) {
    return job_id ? "Some(" + debug_quoted(*job_id) + ")" : std::string("None");
}

status::ShareAnswer answer_of(ShareOutcome outcome) {
    switch (outcome) {
        case ShareOutcome::Accepted: return status::ShareAnswer::Accepted;
        case ShareOutcome::Stale: return status::ShareAnswer::Stale;
        case ShareOutcome::Duplicate: return status::ShareAnswer::Duplicate;
        case ShareOutcome::LowDifficulty: return status::ShareAnswer::LowDifficulty;
        case ShareOutcome::Other: break;
    }
    return status::ShareAnswer::Rejected;
}

}  // namespace

ShareLedger::~ShareLedger() { give_up_pending(); }

void ShareLedger::give_up_pending() {
    std::lock_guard lock(mutex_);
    if (status_ && !pending_.empty()) status_->shares_lost(pending_.size());
    pending_.clear();
}

std::string stats_text(const ShareCounts& counts) {
    auto part = [](const char* label, std::uint64_t n) {
        return n == 0 ? std::string() : fmt::format("{}: {} ", label, n);
    };
    return fmt::format("Shares: {}{}{}{}Pending: {}", part("Accepted", counts.accepted), part("Stale", counts.stale),
                       part("Low difficulty", counts.low_difficulty), part("Duplicate", counts.duplicate),
                       counts.pending);
}

std::uint32_t ShareLedger::take_request_id() {
    std::lock_guard lock(mutex_);
    return next_id_++;
}

std::uint32_t ShareLedger::next_request_id() const {
    std::lock_guard lock(mutex_);
    return next_id_;
}

std::uint32_t ShareLedger::submit(const work::FoundShare& share) {
    std::lock_guard lock(mutex_);
    const std::uint32_t id = next_id_++;
    // Ids wrap after 2^32 requests; an entry that old gives way.
    pending_.insert_or_assign(id, Pending{share.job_id, std::chrono::steady_clock::now()});
    if (status_) status_->share_found();
    return id;
}

bool ShareLedger::settle(std::uint32_t id, ShareOutcome outcome) {
    auto& log = log::get(log::targets::stratum);
    // The lines are written under the lock, so that they are ordered with the
    // statistics line and with the answers to other requests.
    std::lock_guard lock(mutex_);
    std::optional<std::string> job_id;
    std::optional<std::chrono::steady_clock::duration> latency;
    if (auto it = pending_.find(id); it != pending_.end()) {
        job_id = std::move(it->second.job_id);
        latency = std::chrono::steady_clock::now() - it->second.submitted;
        pending_.erase(it);
    }
    auto rejected = [&](std::uint64_t& counter, std::string_view what) {
        ++counter;
        log.warn("{} (Job id: {})", what, job_id_debug(job_id));
    };
    switch (outcome) {
        case ShareOutcome::Accepted:
            if (job_id) {
                ++counts_.accepted;
                log.info("Share accepted");
            }
            break;
        case ShareOutcome::Stale: rejected(counts_.stale, "Stale share"); break;
        case ShareOutcome::Duplicate: rejected(counts_.duplicate, "Duplicate share"); break;
        case ShareOutcome::LowDifficulty: rejected(counts_.low_difficulty, "Low difficulty share"); break;
        case ShareOutcome::Other: break;
    }
    // The store counts what the statistics line counts, and a refusal that ends
    // the session only when it answered a share.
    const bool counted = outcome == ShareOutcome::Accepted || outcome == ShareOutcome::Other ? job_id.has_value() : true;
    if (status_ && counted) status_->share_answered(answer_of(outcome), latency);
    return job_id.has_value();
}

std::optional<PendingShare> ShareLedger::oldest_pending() const {
    std::lock_guard lock(mutex_);
    // A handful of entries at most; ids wrap, so the order of the map is no guide.
    std::optional<PendingShare> oldest;
    for (const auto& [id, entry] : pending_) {
        if (!oldest || entry.submitted < oldest->submitted) oldest = PendingShare{id, entry.submitted};
    }
    return oldest;
}

ShareCounts ShareLedger::counts() const {
    std::lock_guard lock(mutex_);
    ShareCounts counts = counts_;
    counts.pending = pending_.size();
    return counts;
}

}  // namespace zelvo::stratum
