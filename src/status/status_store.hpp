// The miner's state for the local API, kept for the whole process: a connection
// ending resets nothing but the connection's own fields, so the totals agree with
// the pool's.
//
//   session, share ledger ──pool_* / share_*──▶ StatusStore ◀──sample() every second── Sampler
//   coordinator ──worker_counter()──▶ counters ◀──fetch_add── mining threads (no lock)
//                                                 StatusStore ──snapshot()──▶ API
//
// Mining threads only add to their worker's atomic counter, as they did before there
// was an API; everything else takes the store's one mutex, a handful of times per
// pool message, per share and per second.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "status/device_state.hpp"
#include "status/hash_history.hpp"
#include "status/history.hpp"
#include "status/snapshot.hpp"

namespace zelvo::status {

// A cumulative hash count that mining threads add to.
using HashCount = std::shared_ptr<std::atomic<std::uint64_t>>;

// The label of the processor threads taken together as one worker.
inline constexpr const char* kCpuWorker = "cpu";

// How the pool answered a submitted share.
enum class ShareAnswer { Accepted, Stale, Duplicate, LowDifficulty, Rejected };

class StatusStore {
public:
    using Clock = std::chrono::steady_clock;

    StatusStore(std::string version, std::string pool_address, Clock::time_point started = Clock::now());

    // --- The pool side ---------------------------------------------------------------
    // A connection to `address` is up; its fields start afresh.
    void pool_connected(std::string address, bool tls, Clock::time_point now = Clock::now(),
                        std::chrono::system_clock::time_point wall_now = std::chrono::system_clock::now());
    // The connection ended (idempotent).
    void pool_disconnected();
    // Any line arrived from the pool.
    void pool_message(Clock::time_point now = Clock::now());
    void pool_job(std::string job_id, Clock::time_point now = Clock::now());
    void pool_difficulty(double difficulty);

    void share_found();
    // `latency`: from submission to this answer, when the share was known.
    void share_answered(ShareAnswer answer, std::optional<Clock::duration> latency);
    // Shares that were never answered because their connection ended.
    void shares_lost(std::uint64_t count);

    // --- The mining side -------------------------------------------------------------
    // The counter of the `ordinal`-th worker labelled `label` (a plug-in may repeat a
    // label); made and listed on first use, the same one for the rest of the process.
    HashCount worker_counter(const std::string& label, std::size_t ordinal = 0);
    // The same worker's device state (a device's self-check and faults), made on
    // first use; the same one for the rest of the process.
    DeviceStatePtr device_state(const std::string& label, std::size_t ordinal = 0);

    // --- The sampler -----------------------------------------------------------------
    // Reads every worker's counter into its history.
    void sample(Clock::time_point now = Clock::now());

    // --- Readers ---------------------------------------------------------------------
    StatusSnapshot snapshot(Clock::time_point now = Clock::now()) const;
    // The last kHistoryIntervals intervals that have ended by `now`.
    HistorySnapshot history(Clock::time_point now = Clock::now()) const;

private:
    struct Worker {
        std::string label;
        std::size_t ordinal;
        HashCount counter;
        HashHistory history;
        DeviceStatePtr device;  // null until asked for (the processor threads never are)
    };

    Worker& worker(const std::string& label, std::size_t ordinal);  // under mutex_

    mutable std::mutex mutex_;
    const std::string version_;
    const Clock::time_point started_;

    PoolStatus pool_;  // ages are filled in by snapshot()
    std::optional<Clock::time_point> connected_at_;
    std::optional<Clock::time_point> last_job_;
    std::optional<Clock::time_point> last_job_of_any_;  // kept across connections
    std::optional<Clock::time_point> last_message_;

    std::vector<Worker> workers_;
    ShareTotals shares_;
    LatencyStatus latency_;
};

}  // namespace zelvo::status
