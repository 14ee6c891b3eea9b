// The shared state behind work::Sender and work::Receiver (work/channel.hpp); use
// those, not this.
//
// The state sits behind one mutex. OS threads wait for room on a condition variable;
// coroutines wait as a stored completion handler that is posted to its own executor
// when the channel moves, so no wake-up ever runs inside the lock. Waiting operations
// honour per-operation cancellation (an awaitable's cancellation slot), so a task
// spawned with a cancellation slot can be stopped while it waits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/post.hpp>

#include "common/stop_wait.hpp"

namespace zelvo::work::detail {

// A waiting asynchronous operation: its completion handler, type-erased.
template <class Value>
class PendingOp {
public:
    virtual ~PendingOp() = default;
    // Hands the value to the handler on the handler's own executor.
    virtual void complete(Value value) = 0;
};

template <class Value, class Handler>
class PendingOpImpl final : public PendingOp<Value> {
public:
    PendingOpImpl(Handler handler, asio::any_io_executor fallback)
        : handler_(std::move(handler)), fallback_(std::move(fallback)) {}

    void complete(Value value) override {
        auto executor = asio::get_associated_executor(handler_, fallback_);
        asio::post(executor, [handler = std::move(handler_), value = std::move(value)]() mutable {
            std::move(handler)(std::move(value));
        });
    }

private:
    Handler handler_;
    asio::any_io_executor fallback_;
};

// Completes an operation that needs no waiting, on the handler's executor (or
// `fallback` when it has none), never inside the caller.
template <class Value, class Handler>
void complete_at_once(Handler handler, Value value, asio::any_io_executor fallback) {
    PendingOpImpl<Value, Handler>(std::move(handler), std::move(fallback)).complete(std::move(value));
}

template <class T>
class ChannelCore : public std::enable_shared_from_this<ChannelCore<T>> {
public:
    using ReceiveResult = std::optional<T>;

    ChannelCore(asio::any_io_executor executor, std::size_t capacity)
        : executor_(std::move(executor)), capacity_(capacity == 0 ? 1 : capacity) {}

    ChannelCore(const ChannelCore&) = delete;
    ChannelCore& operator=(const ChannelCore&) = delete;

    void add_sender() {
        std::lock_guard lock(mutex_);
        ++senders_;
    }

    // The last sender gone ends a waiting receive once the queue is empty.
    void remove_sender() {
        std::unique_ptr<PendingOp<ReceiveResult>> wake;
        {
            std::lock_guard lock(mutex_);
            if (--senders_ == 0 && items_.empty() && receiver_) wake = take_receiver();
        }
        if (wake) wake->complete(std::nullopt);
    }

    // Items waiting to be received.
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

    // Senders waiting for room: blocked threads and waiting coroutines.
    std::size_t waiting_senders() const {
        std::lock_guard lock(mutex_);
        return blocked_senders_ + waiting_senders_.size();
    }

    // Stops every send: waiting and later sends fail. Queued items can still be taken.
    void close() {
        std::vector<std::unique_ptr<PendingOp<bool>>> failed;
        std::unique_ptr<PendingOp<ReceiveResult>> wake;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            for (auto& waiting : waiting_senders_) failed.push_back(std::move(waiting.op));
            waiting_senders_.clear();
            if (receiver_ && items_.empty()) wake = take_receiver();
        }
        room_.notify_all();
        for (auto& op : failed) op->complete(false);
        if (wake) wake->complete(std::nullopt);
    }

    // Close and drop whatever is still queued (the receiver is gone).
    void close_and_clear() {
        close();
        std::deque<T> dropped;
        {
            std::lock_guard lock(mutex_);
            dropped.swap(items_);
        }
    }

    // From a thread that does not run the receiver's executor: waits while the
    // channel is full. False (the item untouched) once the channel is closed, or
    // when `stop` is requested while it waits.
    bool send_blocking(T& item, std::stop_token stop = {}) {
        std::unique_ptr<PendingOp<ReceiveResult>> wake;
        bool room_left = false;
        {
            std::unique_lock lock(mutex_);
            ++blocked_senders_;
            const bool room_or_closed = wait_unless_stopped(room_, lock, stop, [&] { return closed_ || has_room(); });
            --blocked_senders_;
            if (!room_or_closed) return false;
            if (closed_) return false;
            if (receiver_) {
                wake = take_receiver();
            } else {
                items_.push_back(std::move(item));
            }
            room_left = has_room();
        }
        // This sender may have been woken for room it did not take (the item went
        // straight to a waiting receiver): pass the wake-up on.
        if (room_left) room_.notify_one();
        if (wake) wake->complete(std::move(item));
        return true;
    }

    // Queues the item or waits for room; completes with true once queued, false when
    // the channel is closed or the wait is cancelled (the item is then dropped).
    template <class Handler>
    void start_send(Handler handler, T item) {
        std::unique_ptr<PendingOp<ReceiveResult>> wake;
        bool done = false;
        bool sent = false;
        bool room_left = false;
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                done = true;
            } else if (receiver_) {
                wake = take_receiver();
                done = sent = true;
                room_left = has_room();
            } else if (has_room()) {
                items_.push_back(std::move(item));
                done = sent = true;
            } else {
                const std::uint64_t id = next_op_id_++;
                install_cancellation(handler, id, &ChannelCore::cancel_send);
                waiting_senders_.push_back(WaitingSender{
                    id, std::move(item), std::make_unique<PendingOpImpl<bool, Handler>>(std::move(handler), executor_)});
            }
        }
        if (room_left) room_.notify_one();
        if (wake) wake->complete(std::move(item));
        if (done) complete_at_once(std::move(handler), sent, executor_);
    }

    // Completes with the next item, or nullopt at the end of the channel (every
    // sender gone or the channel closed, queue drained) or when cancelled.
    template <class Handler>
    void start_receive(Handler handler) {
        std::optional<ReceiveResult> ready;
        std::unique_ptr<PendingOp<bool>> admitted;
        {
            std::lock_guard lock(mutex_);
            if (!items_.empty()) {
                ready.emplace(std::move(items_.front()));
                items_.pop_front();
                admitted = admit_waiting_sender();
            } else if (closed_ || senders_ == 0) {
                ready.emplace(std::nullopt);
            } else {
                const std::uint64_t id = next_op_id_++;
                install_cancellation(handler, id, &ChannelCore::cancel_receive);
                receiver_.emplace(WaitingReceiver{
                    id, std::make_unique<PendingOpImpl<ReceiveResult, Handler>>(std::move(handler), executor_)});
            }
        }
        if (admitted) {
            admitted->complete(true);
        } else if (ready) {
            room_.notify_one();
        }
        if (ready) complete_at_once(std::move(handler), std::move(*ready), executor_);
    }

private:
    struct WaitingSender {
        std::uint64_t id;
        T item;
        std::unique_ptr<PendingOp<bool>> op;
    };
    struct WaitingReceiver {
        std::uint64_t id;
        std::unique_ptr<PendingOp<ReceiveResult>> op;
    };

    bool has_room() const { return items_.size() < capacity_ && waiting_senders_.empty(); }

    std::unique_ptr<PendingOp<ReceiveResult>> take_receiver() {
        auto op = std::move(receiver_->op);
        receiver_.reset();
        return op;
    }

    // After an item left the queue: the first waiting coroutine sender takes the slot.
    std::unique_ptr<PendingOp<bool>> admit_waiting_sender() {
        if (waiting_senders_.empty()) return nullptr;
        WaitingSender first = std::move(waiting_senders_.front());
        waiting_senders_.pop_front();
        items_.push_back(std::move(first.item));
        return std::move(first.op);
    }

    template <class Handler>
    void install_cancellation(Handler& handler, std::uint64_t id, void (ChannelCore::*cancel)(std::uint64_t)) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (!slot.is_connected()) return;
        slot.assign([weak = this->weak_from_this(), id, cancel](asio::cancellation_type_t) {
            if (auto self = weak.lock()) ((*self).*cancel)(id);
        });
    }

    void cancel_send(std::uint64_t id) {
        std::unique_ptr<PendingOp<bool>> op;
        {
            std::lock_guard lock(mutex_);
            for (auto it = waiting_senders_.begin(); it != waiting_senders_.end(); ++it) {
                if (it->id == id) {
                    op = std::move(it->op);
                    waiting_senders_.erase(it);
                    break;
                }
            }
        }
        if (op) {
            room_.notify_all();  // a blocking sender may have waited behind it
            op->complete(false);
        }
    }

    void cancel_receive(std::uint64_t id) {
        std::unique_ptr<PendingOp<ReceiveResult>> op;
        {
            std::lock_guard lock(mutex_);
            if (receiver_ && receiver_->id == id) op = take_receiver();
        }
        if (op) op->complete(std::nullopt);
    }

    asio::any_io_executor executor_;
    const std::size_t capacity_;

    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::deque<T> items_;
    std::size_t senders_ = 0;
    std::size_t blocked_senders_ = 0;  // threads inside send_blocking
    bool closed_ = false;
    std::uint64_t next_op_id_ = 1;
    std::deque<WaitingSender> waiting_senders_;
    std::optional<WaitingReceiver> receiver_;
};

// Counts as one sender for as long as it lives; shared by copies of a sender handle.
template <class T>
class SenderToken {
public:
    explicit SenderToken(std::shared_ptr<ChannelCore<T>> core) : core_(std::move(core)) { core_->add_sender(); }
    ~SenderToken() { core_->remove_sender(); }
    SenderToken(const SenderToken&) = delete;
    SenderToken& operator=(const SenderToken&) = delete;
    ChannelCore<T>& core() const { return *core_; }

private:
    std::shared_ptr<ChannelCore<T>> core_;
};

}  // namespace zelvo::work::detail
