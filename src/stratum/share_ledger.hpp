// The life of every share this session submits, in one place: the request id it
// goes out with, its pending entry until the bridge answers, how the bridge
// answered, the counts, and the text of the statistics line.
//
// Request ids form one sequence per session, shared with the session's own
// requests (subscribe, authorize), so the ledger hands those out as well. Every
// member may be called from any thread: the submitter, the listen loop and the
// statistics reporter meet here, behind one mutex (a handful of calls per share).
//
// With a status store, the ledger also tells it every share it takes, every answer
// with the time from submission, and, when the ledger goes with its session, the
// shares that were never answered.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "status/status_store.hpp"
#include "work/job.hpp"

namespace zelvo::stratum {

// How the bridge answered a request that may have carried a share.
enum class ShareOutcome {
    Accepted,
    Stale,          // rejected with JobNotFound
    Duplicate,      // rejected with DuplicateShare
    LowDifficulty,  // rejected with LowDifficultyShare
    Other,          // rejected with a code that ends the session
};

struct ShareCounts {
    std::uint64_t accepted = 0;
    std::uint64_t stale = 0;
    std::uint64_t low_difficulty = 0;
    std::uint64_t duplicate = 0;
    std::size_t pending = 0;  // submitted, not answered yet

    friend bool operator==(const ShareCounts&, const ShareCounts&) = default;
};

// A submitted share still waiting for the pool's answer.
struct PendingShare {
    std::uint32_t id = 0;
    std::chrono::steady_clock::time_point submitted;
};

// "Shares: Accepted: 12 Stale: 1 Pending: 0": each counter only when it is not 0,
// in the order accepted, stale, low difficulty, duplicate.
std::string stats_text(const ShareCounts& counts);

class ShareLedger {
public:
    explicit ShareLedger(std::shared_ptr<status::StatusStore> status = nullptr) : status_(std::move(status)) {}
    // Counts the shares still pending as lost.
    ~ShareLedger();
    // The same at once, for a connection that has ended while the ledger may
    // live on a moment in its tasks; a later answer finds nothing pending.
    void give_up_pending();
    ShareLedger(const ShareLedger&) = delete;
    ShareLedger& operator=(const ShareLedger&) = delete;

    // The id of a request that carries no share.
    std::uint32_t take_request_id();
    // The id the next request will get.
    std::uint32_t next_request_id() const;

    // Gives the share the next request id and records it as pending. Called before
    // its submission is queued, so that the answer always finds the entry.
    std::uint32_t submit(const work::FoundShare& share);

    // The bridge's answer to request `id`: removes the pending entry and counts the
    // outcome. An acceptance counts only for a pending share; a rejection counts
    // whether or not it was pending (with its job id shown as None). Accepted,
    // stale, duplicate and low-difficulty answers are logged here; Other only
    // removes the entry (the session reports it). Returns whether a share was
    // pending under `id`.
    bool settle(std::uint32_t id, ShareOutcome outcome);

    ShareCounts counts() const;
    std::string stats_line() const { return stats_text(counts()); }

    // The pending share submitted first, if any: the one whose answer is most overdue.
    std::optional<PendingShare> oldest_pending() const;

private:
    struct Pending {
        std::string job_id;
        std::chrono::steady_clock::time_point submitted;
    };

    const std::shared_ptr<status::StatusStore> status_;
    mutable std::mutex mutex_;
    std::uint32_t next_id_ = 0;
    ShareCounts counts_;
    std::map<std::uint32_t, Pending> pending_;
};

}  // namespace zelvo::stratum
