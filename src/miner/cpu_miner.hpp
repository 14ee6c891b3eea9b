// One processor mining thread: waits for a block, then searches nonces from a
// random start, looking at the block channel every 128 nonces.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "common/cpu_placement.hpp"
#include "common/error.hpp"
#include "miner/block_channel.hpp"
#include "miner/block_follower.hpp"
#include "miner/counters.hpp"
#include "miner/random_seed.hpp"
#include "work/channel.hpp"

namespace zelvo::miner {

// Where the processor threads run: their priority, and thread i on processors[i]
// (anywhere when the list has no entry for it).
struct ProcessorPlacement {
    CpuPriority priority = CpuPriority::normal;
    std::vector<unsigned> processors;
};

// What one thread takes of a ProcessorPlacement.
struct ThreadPlace {
    std::size_t index = 0;  // the thread's number among the processor threads
    CpuPriority priority = CpuPriority::normal;
    std::optional<unsigned> processor;
};
ThreadPlace place_of(const ProcessorPlacement& placement, std::size_t index);

class CpuMiner {
public:
    CpuMiner(BlockReceiver blocks, work::ShareSender shares, HashCounter hash_counter, ThreadPlace place = {})
        : blocks_(std::move(blocks)),
          shares_(std::move(shares)),
          hash_counter_(std::move(hash_counter)),
          place_(place) {}

    // The thread body. Ends normally on Stop or when the channel closes while
    // waiting; ends with "Channel is closed" when it closes while mining.
    Result<void> run();
    Result<void> operator()() { return run(); }

private:
    // Mines follow.block() until the channel says something else (New or End).
    BlockFollower::Step mine(BlockFollower& follow);
    void adopt(const pow::BlockState& block);
    // Applies place_ to the calling thread; a refusal is a warning, never the end.
    void take_place() const;

    BlockReceiver blocks_;
    work::ShareSender shares_;
    HashCounter hash_counter_;
    ThreadPlace place_;
    std::uint64_t nonce_mask_ = 0;
    std::uint64_t nonce_fixed_ = 0;
    std::uint64_t nonce_ = 0;
    std::mt19937_64 random_ = seeded_generator();
};

}  // namespace zelvo::miner
