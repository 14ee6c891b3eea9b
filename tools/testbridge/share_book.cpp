// Judging shares against the jobs a connection was sent.
#include "share_book.hpp"

#include "common/text.hpp"

namespace zelvo::testbridge {

// Keeps a connection's recent jobs and sorts each share into a verdict. add_job appends to the
// deque that judge searches by job id, and parse_nonce turns submitted text into the number judge
// takes.
std::string_view verdict_name(Verdict verdict) {
    switch (verdict) {
        case Verdict::Accepted: return "accepted";
        case Verdict::Stale: return "stale";
        case Verdict::Duplicate: return "duplicate";
        case Verdict::OutsideRange: return "outside-range";
        case Verdict::LowDifficulty: return "low-difficulty";
    }
    return "unknown";
}

Result<void> ShareBook::add_job(const work::MiningJob& job) {
    auto block = work::Block::create(job);
    if (!block) return std::move(block).error();
    // Reached only when the block was built, so a failed job leaves the book as it was. With a
    // limit of 4, a fifth job drops the first together with its seen nonces.
    jobs_.push_back(Entry{std::move(block).value(), {}});
    while (jobs_.size() > kept_jobs_) jobs_.pop_front();
    return {};
}

ShareBook::Entry* ShareBook::lookup(std::string_view job_id) {
    for (auto& entry : jobs_) {
        if (entry.block.job->job_id == job_id) return &entry;
    }
    return nullptr;
}

const work::MiningJob* ShareBook::find(std::string_view job_id) const {
    for (const auto& entry : jobs_) {
        if (entry.block.job->job_id == job_id) return entry.block.job.get();
    }
    return nullptr;
}

Verdict ShareBook::judge(std::string_view job_id, std::uint64_t nonce) {
    Entry* entry = lookup(job_id);
    if (entry == nullptr) return Verdict::Stale;
    // Recorded before the other checks, so a nonce refused once comes back as a duplicate, and its
    // proof of work is calculated at most once per job.
    if (!entry->seen.insert(nonce).second) return Verdict::Duplicate;
    const pow::BlockState& state = entry->block.state;
    // With mask 0x0000ffffffffffff and fixed bits 0xabcd000000000000, nonce 0xabcd000000000001
    // passes and 0xabce000000000001 does not.
    if ((nonce & ~state.nonce_mask) != state.nonce_fixed) return Verdict::OutsideRange;
    const pow::Uint256 value = state.calculate_pow(nonce);
    if (!pow::Uint256::meets(value, state.target)) return Verdict::LowDifficulty;
    return Verdict::Accepted;
}

bool parse_nonce(std::string_view text, std::uint64_t& nonce) {
    // Digits only: parse_hex_u64 alone would also take a "+" and leading zeroes
    // beyond sixteen digits.
    if (text.size() > 16 || !is_hex(text)) return false;
    // The check above makes the dereference valid: at most sixteen hexadecimal digits fit 64 bits.
    nonce = *parse_hex_u64(text);
    return true;
}

}  // namespace zelvo::testbridge
