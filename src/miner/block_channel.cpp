#include "miner/block_channel.hpp"

namespace zelvo::miner {

Error block_channel_closed_error() { return Error::msg("Channel is closed"); }

std::pair<BlockSender, BlockReceiver> make_block_channel() {
    auto state = std::make_shared<detail::BlockChannelState>();
    // Built before the state is moved into the sender; its constructor counts it, so the first
    // publish() finds a receiver.
    BlockReceiver receiver(state, 0);
    return {BlockSender(std::move(state)), std::move(receiver)};
}

BlockSender& BlockSender::operator=(BlockSender&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

BlockSender::~BlockSender() { close(); }

void BlockSender::close() noexcept {
    if (!state_) return;
    state_->open.store(false, std::memory_order_release);
    {
        // Taking the mutex orders the flag against a waiter that has checked it
        // but not yet started waiting, so no waiter sleeps through the close.
        std::lock_guard lock(state_->wake_mutex);
    }
    state_->wake.notify_all();
    state_.reset();
}

std::uint64_t BlockSender::receiver_count() const noexcept {
    return state_->receivers.load(std::memory_order_acquire);
}

std::size_t BlockSender::waiting_receivers() const {
    std::lock_guard lock(state_->wake_mutex);
    return state_->waiting;
}

Result<void> BlockSender::publish(BlockCommand command) {
    if (state_->receivers.load(std::memory_order_acquire) == 0) {
        return Error::msg("no receiving end");
    }
    {
        std::unique_lock lock(state_->slot_lock);
        std::swap(state_->slot, command);
        state_->version.fetch_add(1, std::memory_order_release);
    }
    // The previous command (now in `command`) is released outside the lock.
    {
        // Needed for the same reason as in close(): a waiter that has just tested the old version
        // would otherwise miss the notification.
        std::lock_guard lock(state_->wake_mutex);
    }
    state_->wake.notify_all();
    return {};
}

BlockReceiver::BlockReceiver(std::shared_ptr<detail::BlockChannelState> state, std::uint64_t seen)
    : state_(std::move(state)), seen_(seen) {
    state_->receivers.fetch_add(1, std::memory_order_acq_rel);
}

BlockReceiver& BlockReceiver::operator=(BlockReceiver&& other) noexcept {
    if (this != &other) {
        // Leaves the old channel's count; the new channel's count stays as it is, because the
        // other end's share moves over with state_.
        if (state_) state_->receivers.fetch_sub(1, std::memory_order_acq_rel);
        state_ = std::move(other.state_);
        seen_ = other.seen_;
    }
    return *this;
}

BlockReceiver::~BlockReceiver() {
    if (state_) state_->receivers.fetch_sub(1, std::memory_order_acq_rel);
}

BlockReceiver BlockSender::subscribe() const { return BlockReceiver(state_, 0); }

BlockReceiver BlockReceiver::subscribe() const { return BlockReceiver(state_, seen_); }

Observation BlockReceiver::take() {
    std::shared_lock lock(state_->slot_lock);
    // Read under the same lock as the slot, so seen_ matches the copied command; the lock already
    // gives the ordering, hence relaxed.
    seen_ = state_->version.load(std::memory_order_relaxed);
    return std::visit([](const auto& command) -> Observation { return command; }, state_->slot);
}

bool BlockReceiver::stopped() const {
    std::shared_lock lock(state_->slot_lock);
    return std::holds_alternative<Stop>(state_->slot);
}

Observation BlockReceiver::wait_for_change() {
    auto& s = *state_;
    if (!s.open.load(std::memory_order_acquire)) return Closed{};
    if (s.version.load(std::memory_order_acquire) != seen_) return take();
    {
        std::unique_lock lock(s.wake_mutex);
        ++s.waiting;
        // The predicate also absorbs spurious wake-ups: only a publication or the
        // close ends the wait.
        s.wake.wait(lock, [&] {
            return !s.open.load(std::memory_order_acquire) ||
                   s.version.load(std::memory_order_acquire) != seen_;
        });
        --s.waiting;
        if (!s.open.load(std::memory_order_acquire)) return Closed{};
    }
    return take();
}

}  // namespace zelvo::miner
