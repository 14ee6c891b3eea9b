// The one-slot broadcast that carries jobs from the coordinator to every mining
// thread. The coordinator publishes the latest command; a thread picks up the
// latest command when it looks and may skip commands published in between.
//
// Threads look in two ways: a blocking wait while they have nothing to mine, and
// a quick check between batches that reads two atomics and takes the slot's read
// lock only when something new was published.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <variant>

#include "common/error.hpp"
#include "work/block.hpp"

namespace zelvo::miner {

// No block yet: the channel's initial value, never published.
struct Pause {};
// Mine this block; every thread takes its own copy (the matrix and job are shared).
struct Mine {
    work::Block block;
};
// End the thread.
struct Stop {};

using BlockCommand = std::variant<Pause, Mine, Stop>;

// What a receiving end sees when it looks.
struct Closed {};     // the sending end is gone
struct Unchanged {};  // nothing published since the last look (quick check only)
using Observation = std::variant<Closed, Unchanged, Pause, Mine, Stop>;

// The error a mining thread ends with when the channel closes under it:
// "Channel is closed".
Error block_channel_closed_error();

namespace detail {
struct BlockChannelState {
    std::shared_mutex slot_lock;
    BlockCommand slot{Pause{}};
    // Written only under slot_lock (exclusive), so a reader holding the read lock
    // sees a version that matches the slot.
    std::atomic<std::uint64_t> version{0};
    std::mutex wake_mutex;
    std::condition_variable wake;
    std::size_t waiting = 0;  // under wake_mutex
    std::atomic<std::uint64_t> receivers{0};
    std::atomic<bool> open{true};
};
}  // namespace detail

class BlockReceiver;

// The coordinator's end. Dropping it closes the channel and wakes every waiter.
class BlockSender {
public:
    BlockSender(BlockSender&& other) noexcept : state_(std::move(other.state_)) {}
    BlockSender& operator=(BlockSender&& other) noexcept;
    BlockSender(const BlockSender&) = delete;
    BlockSender& operator=(const BlockSender&) = delete;
    ~BlockSender();

    // Replaces the slot and wakes the waiters. Fails, leaving the slot as it was,
    // when no receiving end is alive.
    Result<void> publish(BlockCommand command);

    std::uint64_t receiver_count() const noexcept;
    // Receiving ends blocked in wait_for_change.
    std::size_t waiting_receivers() const;

    // A new receiving end that has seen nothing yet: its first look takes the
    // current command (unless that is still the initial Pause).
    BlockReceiver subscribe() const;

private:
    friend std::pair<BlockSender, BlockReceiver> make_block_channel();
    explicit BlockSender(std::shared_ptr<detail::BlockChannelState> state) : state_(std::move(state)) {}
    void close() noexcept;
    std::shared_ptr<detail::BlockChannelState> state_;
};

// A thread's end: the channel plus the version it has seen last. Used by one
// thread at a time.
class BlockReceiver {
public:
    BlockReceiver(BlockReceiver&& other) noexcept
        : state_(std::move(other.state_)), seen_(other.seen_) {}
    BlockReceiver& operator=(BlockReceiver&& other) noexcept;
    BlockReceiver(const BlockReceiver&) = delete;
    BlockReceiver& operator=(const BlockReceiver&) = delete;
    ~BlockReceiver();

    // A further receiving end that has seen what this one has seen.
    BlockReceiver subscribe() const;

    // Blocks until something is published after the last look, or the channel
    // closes. Never returns Unchanged.
    Observation wait_for_change();

    // Whether the latest command published is Stop. A thread that finds the channel
    // closed with Stop in it was told to end before its coordinator went.
    bool stopped() const;

    // Closed, Unchanged, or the current command when the version moved.
    Observation check() {
        if (!state_->open.load(std::memory_order_acquire)) return Closed{};
        if (state_->version.load(std::memory_order_acquire) == seen_) return Unchanged{};
        return take();
    }

private:
    friend class BlockSender;
    friend std::pair<BlockSender, BlockReceiver> make_block_channel();
    BlockReceiver(std::shared_ptr<detail::BlockChannelState> state, std::uint64_t seen);
    Observation take();

    std::shared_ptr<detail::BlockChannelState> state_;
    std::uint64_t seen_ = 0;
};

// A channel holding Pause, open, with one receiving end.
std::pair<BlockSender, BlockReceiver> make_block_channel();

}  // namespace zelvo::miner
