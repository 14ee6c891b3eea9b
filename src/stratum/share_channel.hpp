// The found-share channel: bounded, many senders, one asynchronous receiver.
// Mining threads (plain OS threads) send with a blocking send; the session's
// share submitter receives on the Asio runtime.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "common/error.hpp"
#include "pow/work.hpp"

namespace zelvo::stratum {

namespace detail {
struct ShareChannelState;
struct ShareSenderToken;
}  // namespace detail

// The error of a send into a channel whose receiving side is gone or closed.
Error channel_closed_error();

// A sending end. Copies are further sending ends; when the last one is gone the
// receiver sees the end of the channel.
class ShareSender {
public:
    ShareSender() = default;
    // Blocks the calling thread while the channel is full. Fails with the error
    // whose display text is "channel closed" once the receiving side is gone.
    // Must not be called from a thread of the Asio runtime that drives the receiver.
    Result<void> send_blocking(pow::FoundShare share) const;
    bool valid() const noexcept { return token_ != nullptr; }
    // Gives up this sending end (copies stay valid).
    void reset() noexcept { token_.reset(); }

private:
    friend std::pair<ShareSender, class ShareReceiver> make_share_channel(asio::any_io_executor, std::size_t);
    explicit ShareSender(std::shared_ptr<detail::ShareSenderToken> token) : token_(std::move(token)) {}
    std::shared_ptr<detail::ShareSenderToken> token_;
};

// The receiving end, used by one coroutine.
class ShareReceiver {
public:
    ShareReceiver() = default;
    ShareReceiver(ShareReceiver&&) noexcept = default;
    ShareReceiver& operator=(ShareReceiver&&) noexcept;
    ~ShareReceiver();  // closes the channel: blocked and later sends fail

    // The next share in arrival order, or nullopt once every sender is gone (or the
    // channel was closed and is drained). A cancelled wait also gives nullopt.
    asio::awaitable<std::optional<pow::FoundShare>> receive();
    // Close without destroying (senders then fail with "channel closed"; shares
    // already queued can still be received).
    void close();

private:
    friend std::pair<ShareSender, ShareReceiver> make_share_channel(asio::any_io_executor, std::size_t);
    explicit ShareReceiver(std::shared_ptr<detail::ShareChannelState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::ShareChannelState> state_;
};

// A channel holding at most `capacity` shares (a capacity of 0 counts as 1).
std::pair<ShareSender, ShareReceiver> make_share_channel(asio::any_io_executor executor, std::size_t capacity);

}  // namespace zelvo::stratum
