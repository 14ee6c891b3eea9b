// The bridge's memory of the jobs it sent on one connection, and its judgement of
// every share submitted against them.
//
// Each job is kept with the target and nonce limits that were in force when it was
// sent, so a later difficulty or extranonce change never turns a share for an
// older job into a wrong rejection. Only the newest `kept_jobs` jobs are known;
// shares for older ones are stale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/error.hpp"
#include "work/block.hpp"
#include "work/job.hpp"

namespace zelvo::testbridge {

enum class Verdict {
    Accepted,
    Stale,          // unknown or forgotten job
    Duplicate,      // this nonce was already submitted for the job
    OutsideRange,   // the nonce does not carry the job's fixed (extranonce) bits
    LowDifficulty,  // the proof-of-work value is above the job's target
};

std::string_view verdict_name(Verdict verdict);

class ShareBook {
public:
    explicit ShareBook(std::size_t kept_jobs = 4) : kept_jobs_(kept_jobs == 0 ? 1 : kept_jobs) {}

    // Keeps the job and forgets the oldest beyond the limit. Fails when the job's
    // matrix cannot be derived (an all-zero pre-PoW hash).
    Result<void> add_job(const work::MiningJob& job);

    Verdict judge(std::string_view job_id, std::uint64_t nonce);

    // The job as kept, or nullptr.
    const work::MiningJob* find(std::string_view job_id) const;

private:
    struct Entry {
        work::Block block;
        std::unordered_set<std::uint64_t> seen;
    };
    Entry* lookup(std::string_view job_id);

    std::size_t kept_jobs_;
    std::deque<Entry> jobs_;  // oldest first
};

// The nonce of a submission: sixteen hexadecimal digits, as the miner writes it.
// Fewer digits are accepted (a bridge should not be pickier than the pool), but
// nothing else.
bool parse_nonce(std::string_view text, std::uint64_t& nonce);

}  // namespace zelvo::testbridge
