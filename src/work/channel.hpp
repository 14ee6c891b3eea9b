// A bounded channel with many senders and one receiver, shared by coroutines on the
// Asio runtime and by plain OS threads. Mining threads hand found shares to the
// session through one (a blocking send from their own thread); the session hands
// its outgoing lines to its writer through another (coroutine sends).
//
//   Sender (copies) ──send_blocking / send──▶ [ capacity ] ──receive──▶ Receiver
//
// Ends: the receiver sees the end once the last sender is gone and the queue is
// drained; every send fails with "channel closed" once the receiver has closed the
// channel or is gone.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/system_executor.hpp>
#include <asio/use_awaitable.hpp>

#include "common/error.hpp"
#include "work/channel_core.hpp"
#include "work/job.hpp"

namespace zelvo::work {

// The error of a send into a channel whose receiving side is closed or gone.
Error channel_closed_error();
// The error of a blocking send given up on a stop request.
Error channel_stopped_error();

template <class T>
class Sender;
template <class T>
class Receiver;

// A channel holding at most `capacity` items (a capacity of 0 counts as 1). Waiting
// coroutines are resumed through `executor` when their handler has no executor.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(asio::any_io_executor executor, std::size_t capacity);

// A sending end. Copies are further sending ends; when the last one is gone the
// receiver sees the end of the channel.
template <class T>
class Sender {
public:
    // No channel: every send fails.
    Sender() = default;

    // Blocks the calling thread while the channel is full. Must not be called from
    // a thread of the runtime that drives the receiver. A request on `stop` ends
    // the wait with channel_stopped_error() (the item is dropped).
    Result<void> send_blocking(T item, std::stop_token stop = {}) const {
        if (!token_) return channel_closed_error();
        if (token_->core().send_blocking(item, stop)) return {};
        return stop.stop_requested() ? channel_stopped_error() : channel_closed_error();
    }

    // Waits for room without blocking a thread; completes with true once the item
    // is queued, false when the channel is closed or the wait is cancelled (the item
    // is then dropped).
    template <class Token>
    auto async_send(T item, Token&& token) const {
        return asio::async_initiate<Token, void(bool)>(
            [sender = token_](auto handler, T item) {
                if (sender) {
                    sender->core().start_send(std::move(handler), std::move(item));
                } else {
                    detail::complete_at_once(std::move(handler), false, asio::system_executor());
                }
            },
            token, std::move(item));
    }
    asio::awaitable<bool> send(T item) const { return async_send(std::move(item), asio::use_awaitable); }

    bool valid() const noexcept { return token_ != nullptr; }
    // Gives up this sending end (copies stay valid).
    void reset() noexcept { token_.reset(); }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(asio::any_io_executor, std::size_t);
    explicit Sender(std::shared_ptr<detail::SenderToken<T>> token) : token_(std::move(token)) {}
    std::shared_ptr<detail::SenderToken<T>> token_;
};

// The receiving end, used by one task at a time. Destroying it closes the channel
// and drops what is still queued: blocked and later sends fail.
template <class T>
class Receiver {
public:
    // No channel: receiving gives the end at once.
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            shut();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    ~Receiver() { shut(); }

    // The next item in arrival order, or nullopt once every sender is gone (or the
    // channel was closed) and the queue is drained. A cancelled wait also gives
    // nullopt.
    template <class Token>
    auto async_receive(Token&& token) {
        return asio::async_initiate<Token, void(std::optional<T>)>(
            [core = core_](auto handler) {
                if (core) {
                    core->start_receive(std::move(handler));
                } else {
                    detail::complete_at_once(std::move(handler), std::optional<T>(), asio::system_executor());
                }
            },
            token);
    }
    asio::awaitable<std::optional<T>> receive() { return async_receive(asio::use_awaitable); }

    // Items queued and not yet received.
    std::size_t size() const { return core_ ? core_->size() : 0; }

    // Senders waiting for room: threads blocked in send_blocking and coroutines
    // waiting in send.
    std::size_t waiting_senders() const { return core_ ? core_->waiting_senders() : 0; }

    // Refuses every further send; items already queued can still be received.
    void close() {
        if (core_) core_->close();
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(asio::any_io_executor, std::size_t);
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
    void shut() noexcept {
        if (core_) core_->close_and_clear();
    }
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(asio::any_io_executor executor, std::size_t capacity) {
    auto core = std::make_shared<detail::ChannelCore<T>>(std::move(executor), capacity);
    auto token = std::make_shared<detail::SenderToken<T>>(core);
    return {Sender<T>(std::move(token)), Receiver<T>(std::move(core))};
}

// The found-share channel: mining threads send, the session's share submitter
// receives.
using ShareSender = Sender<FoundShare>;
using ShareReceiver = Receiver<FoundShare>;

}  // namespace zelvo::work
