#include "miner/cpu_miner.hpp"

#include <array>
#include <utility>

#include "logging/log.hpp"
#include "miner/share_submit.hpp"
#include "pow/batch.hpp"

namespace zelvo::miner {

namespace {
// The channel is looked at when the low seven bits of the next nonce are zero.
constexpr std::uint64_t kCheckMask = 127;
// A mask that leaves none of the low seven bits free may never produce such a
// nonce; the channel is then looked at after this many nonces regardless, so the
// thread still sees new jobs and Stop.
constexpr unsigned kCheckInterval = 128;
}  // namespace

ThreadPlace place_of(const ProcessorPlacement& placement, std::size_t index) {
    ThreadPlace place{index, placement.priority, std::nullopt};
    if (index < placement.processors.size()) place.processor = placement.processors[index];
    return place;
}

void CpuMiner::take_place() const {
    auto& log = log::get(log::targets::miner);
    if (auto lowered = set_thread_priority(place_.priority); !lowered) {
        log.warn("CPU thread {} keeps its priority: {} priority refused: {}", place_.index,
                 priority_name(place_.priority), lowered.error().display());
    }
    if (!place_.processor) return;
    if (auto pinned = pin_thread(*place_.processor); !pinned) {
        log.warn("CPU thread {} runs unpinned: logical processor {} refused: {}", place_.index, *place_.processor,
                 pinned.error().display());
    } else {
        log.debug("CPU thread {} pinned to logical processor {}", place_.index, *place_.processor);
    }
}

void CpuMiner::adopt(const pow::BlockState& block) {
    nonce_mask_ = block.nonce_mask;
    nonce_fixed_ = block.nonce_fixed;
    nonce_ = random_();
}

Result<void> CpuMiner::run() {
    take_place();
    BlockFollower follow(std::move(blocks_), "CPU thread crashed");
    BlockFollower::Step step = follow.wait();
    while (step == BlockFollower::Step::New) {
        adopt(follow.block().state);
        step = mine(follow);
    }
    return follow.outcome();
}

// The nonces are those of a one-at-a-time loop (nonce = (nonce & mask) | fixed,
// then +1), hashed a batch at a time; a batch never runs past a channel look.
BlockFollower::Step CpuMiner::mine(BlockFollower& follow) {
    const work::Block& block = follow.block();
    const std::size_t width = pow::batch_width();
    std::array<std::uint64_t, pow::kMaxBatch> nonces;
    std::array<pow::Uint256, pow::kMaxBatch> values;
    // Hashes are tallied here and added to the shared counter at every look, so
    // threads do not contend for its cache line.
    std::uint64_t tally = 0;
    unsigned since_check = 0;

    for (;;) {
        std::size_t count = 0;
        bool look = false;
        while (count < width) {
            const std::uint64_t current = (nonce_ & nonce_mask_) | nonce_fixed_;
            nonces[count++] = current;
            nonce_ = current + 1;
            if ((nonce_ & kCheckMask) == 0 || ++since_check == kCheckInterval) {
                look = true;
                break;
            }
        }
        pow::calculate_pow_many(block.state, nonces.data(), count, values.data());
        for (std::size_t i = 0; i < count; ++i) {
            if (pow::Uint256::meets(values[i], block.state.target)) {
                submit_share(shares_, block.generate_share(nonces[i]));
            }
        }
        tally += count;
        if (!look) continue;

        since_check = 0;
        hash_counter_->fetch_add(tally, std::memory_order_relaxed);
        tally = 0;
        // `block` is not used past a look that does not answer Same.
        const BlockFollower::Step step = follow.check();
        if (step != BlockFollower::Step::Same) return step;
    }
}

}  // namespace zelvo::miner
