#include "miner/cpu_miner.hpp"

#include <array>
#include <optional>
#include <utility>

#include "logging/log.hpp"
#include "miner/share_submit.hpp"
#include "pow/batch.hpp"

namespace zelvo::miner {

Error channel_closed_error() { return Error::msg("Channel is closed"); }

namespace {
// The channel is looked at when the low seven bits of the next nonce are zero.
constexpr std::uint64_t kCheckMask = 127;
// A mask that leaves none of the low seven bits free may never produce such a
// nonce; the channel is then looked at after this many nonces regardless, so the
// thread still sees new jobs and Stop.
constexpr unsigned kCheckInterval = 128;
}  // namespace

void CpuMiner::adopt(const pow::BlockState& block) {
    nonce_mask_ = block.nonce_mask;
    nonce_fixed_ = block.nonce_fixed;
    nonce_ = random_();
}

Result<void> CpuMiner::run() {
    auto& log = log::get(log::targets::miner);
    std::optional<pow::BlockState> block;
    for (;;) {
        if (!block) {
            Observation seen = blocks_.wait_for_change();
            if (std::holds_alternative<Closed>(seen)) {
                log.info("CPU thread crashed: {}", channel_closed_error().display());
                return {};
            }
            if (std::holds_alternative<Stop>(seen)) return {};
            if (auto* m = std::get_if<Mine>(&seen)) {
                block = std::move(m->block);
                adopt(*block);
            }
            continue;  // Pause: wait again
        }

        pow::BlockState next;
        switch (mine(*block, next)) {
            case Next::Mine:
                block = std::move(next);
                adopt(*block);
                break;
            case Next::Wait:
                block.reset();
                break;
            case Next::EndNormally:
                return {};
            case Next::EndClosed:
                block.reset();
                log.error("CPU thread crashed: {}", channel_closed_error().display());
                return channel_closed_error();
        }
    }
}

// Hashes nonces of `block` until the channel says something else. The nonces are
// those of a one-at-a-time loop (nonce = (nonce & mask) | fixed, then +1), hashed
// a batch at a time; a batch never runs past a channel look.
CpuMiner::Next CpuMiner::mine(const pow::BlockState& block, pow::BlockState& adopted) {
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
        pow::calculate_pow_many(block, nonces.data(), count, values.data());
        for (std::size_t i = 0; i < count; ++i) {
            if (pow::Uint256::meets(values[i], block.target)) {
                submit_share(shares_, block.generate_share(nonces[i]));
            }
        }
        tally += count;
        if (!look) continue;

        since_check = 0;
        hash_counter_->fetch_add(tally, std::memory_order_relaxed);
        tally = 0;
        Observation seen = blocks_.check();
        if (std::holds_alternative<Unchanged>(seen)) continue;
        if (std::holds_alternative<Closed>(seen)) return Next::EndClosed;
        if (std::holds_alternative<Stop>(seen)) return Next::EndNormally;
        if (auto* m = std::get_if<Mine>(&seen)) {
            adopted = std::move(m->block);
            return Next::Mine;
        }
        return Next::Wait;  // Pause is never published; treat it as "no block"
    }
}

}  // namespace zelvo::miner
