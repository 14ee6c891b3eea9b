// How a mining thread follows the block channel, written once for every kind of
// thread: wait for a block, look again between batches, end on Stop or when the
// channel closes.
//
// A channel that closes while the thread waits ends it normally, with an
// information line; one that closes while it mines ends it with "Channel is closed"
// and an error line. Both lines read "<crash prefix>: Channel is closed". A thread
// that finds Stop in the closed channel missed the end of its connection (the
// shutdown left it behind and its coordinator is gone) and ends without a word.
#pragma once

#include <optional>
#include <string>

#include "common/error.hpp"
#include "miner/block_channel.hpp"
#include "work/block.hpp"

namespace zelvo::miner {

class BlockFollower {
public:
    enum class Step {
        Same,  // keep mining block()
        New,   // block() is a new block
        End,   // the thread ends with outcome()
    };

    // `crash_prefix` starts this thread's crash lines, e.g. "CPU thread crashed".
    BlockFollower(BlockReceiver receiver, std::string crash_prefix);

    // Blocks until there is a block to mine (New) or the thread is to end (End).
    Step wait();
    // The quick look between batches: Same, New or End. Never blocks, except after
    // a Pause, which is never published (and would mean: no block, wait).
    Step check();

    // The block to mine after New or Same.
    const work::Block& block() const { return *block_; }
    // How the thread ends, after End.
    Result<void> outcome() const { return outcome_; }
    const std::string& crash_prefix() const { return crash_prefix_; }

private:
    Step closed(bool mining);
    Step end(Result<void> outcome);

    BlockReceiver receiver_;
    std::string crash_prefix_;
    std::optional<work::Block> block_;
    Result<void> outcome_;
};

}  // namespace zelvo::miner
