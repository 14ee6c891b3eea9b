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
    ShareReceiver& operator=(ShareReceiver&&) noexcept = default;
    ~ShareReceiver();  // closes the channel: blocked and later sends fail

    // The next share in arrival order, or nullopt once every sender is gone.
    asio::awaitable<std::optional<pow::FoundShare>> receive();
    // Close without destroying (senders then fail with "channel closed").
    void close();

private:
    friend std::pair<ShareSender, ShareReceiver> make_share_channel(asio::any_io_executor, std::size_t);
    explicit ShareReceiver(std::shared_ptr<detail::ShareChannelState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::ShareChannelState> state_;
};

// A channel holding at most `capacity` shares.
std::pair<ShareSender, ShareReceiver> make_share_channel(asio::any_io_executor executor, std::size_t capacity);

}  // namespace zelvo::stratum
