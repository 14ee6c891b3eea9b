/*
 * Turns a job into mining state that copies can share, and stamps found nonces onto copies of that
 * job.
 */
#include "work/block.hpp"

#include <utility>

namespace zelvo::work {

pow::BlockInput block_input(const MiningJob& job) {
    return pow::BlockInput{job.pre_pow_hash, job.timestamp, job.target, job.nonce_mask, job.nonce_fixed};
}

Result<Block> Block::create(const MiningJob& job) {
    Result<pow::BlockState> state = pow::BlockState::create(block_input(job));
    // Checked first, so value() is reached only on success and a failed job is never copied.
    if (!state) return std::move(state).error();
    return Block{std::move(state).value(), std::make_shared<const MiningJob>(job)};
}

FoundShare Block::generate_share(std::uint64_t nonce) const {
    FoundShare share = *job;
    share.nonce = nonce;
    return share;
}

}  // namespace zelvo::work
