// How the pool bridge answered this connection's shares, and which shares still wait
// for an answer. Shared by the session's listen loop (answers), the share submitter
// (pending entries) and the statistics reporter (display).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace zelvo::stratum {

class ShareStats {
public:
    std::atomic<std::uint64_t> accepted{0};
    std::atomic<std::uint64_t> stale{0};           // rejected with JobNotFound
    std::atomic<std::uint64_t> low_difficulty{0};  // rejected with LowDifficultyShare
    std::atomic<std::uint64_t> duplicate{0};       // rejected with DuplicateShare

    // Records a submitted share (an entry with the same id is replaced).
    void insert_pending(std::uint32_t id, std::string job_id);
    // Removes and returns the job id of a submitted share, if it was pending.
    std::optional<std::string> take_pending(std::uint32_t id);
    std::size_t pending_count() const;

    // Runs `f(job id or nothing)` with the entry for `id` removed while the lock is
    // still held, so that what `f` logs is ordered with the other users of `pending`.
    template <class F>
    decltype(auto) take_pending_locked(std::uint32_t id, F&& f) {
        std::lock_guard lock(mutex_);
        std::optional<std::string> job_id;
        if (auto it = pending_.find(id); it != pending_.end()) {
            job_id = std::move(it->second);
            pending_.erase(it);
        }
        return f(job_id);
    }

    // "Shares: Accepted: 12 Stale: 1 Pending: 0": each counter only when it is not 0,
    // in the order accepted, stale, low difficulty, duplicate.
    std::string display() const;

private:
    mutable std::mutex mutex_;
    std::map<std::uint32_t, std::string> pending_;
};

}  // namespace zelvo::stratum
