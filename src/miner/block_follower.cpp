/*
 * Turns what the block channel reports into New, Same or End for a mining thread. A received block
 * is moved into block_, which block() then lends out, and each way of ending goes through end(),
 * which drops the block and stores the outcome. So block() may be read only after New or Same, and
 * outcome() is meaningful only after End.
 */
#include "miner/block_follower.hpp"

#include <utility>
#include <variant>

#include "logging/log.hpp"

namespace zelvo::miner {

BlockFollower::BlockFollower(BlockReceiver receiver, std::string crash_prefix)
    : receiver_(std::move(receiver)), crash_prefix_(std::move(crash_prefix)) {}

BlockFollower::Step BlockFollower::wait() {
    for (;;) {
        Observation seen = receiver_.wait_for_change();
        if (std::holds_alternative<Closed>(seen)) return closed(/*mining=*/false);
        if (std::holds_alternative<Stop>(seen)) return end({});
        if (auto* m = std::get_if<Mine>(&seen)) {
            block_ = std::move(m->block);
            return Step::New;
        }
        // Pause: nothing to mine yet.
    }
}

BlockFollower::Step BlockFollower::check() {
    Observation seen = receiver_.check();
    if (std::holds_alternative<Unchanged>(seen)) return Step::Same;
    if (std::holds_alternative<Closed>(seen)) return closed(/*mining=*/true);
    if (std::holds_alternative<Stop>(seen)) return end({});
    if (auto* m = std::get_if<Mine>(&seen)) {
        // Replaces the held block, so a reference the caller took from block() earlier no longer
        // stands for the old job.
        block_ = std::move(m->block);
        return Step::New;
    }
    // After a Pause the call blocks in wait(), so the caller gets New or End here, not Same.
    block_.reset();
    return wait();
}

BlockFollower::Step BlockFollower::closed(bool mining) {
    block_.reset();
    if (receiver_.stopped()) return end({});
    const Error error = block_channel_closed_error();
    auto& log = log::get(log::targets::miner);
    if (!mining) {
        log.info("{}: {}", crash_prefix_, error.display());
        return end({});
    }
    log.error("{}: {}", crash_prefix_, error.display());
    return end(error);
}

BlockFollower::Step BlockFollower::end(Result<void> outcome) {
    block_.reset();
    outcome_ = std::move(outcome);
    return Step::End;
}

}  // namespace zelvo::miner
