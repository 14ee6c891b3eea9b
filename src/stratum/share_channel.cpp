/*
 * Wraps one ChannelCore of found shares in two kinds of handle. Copies of a ShareSender share one
 * token that leads to the core, while the ShareReceiver holds the core directly and closes and
 * clears it when destroyed or assigned over.
 */
#include "stratum/share_channel.hpp"

#include <asio/use_awaitable.hpp>

#include "stratum/channel.hpp"

namespace zelvo::stratum {

namespace detail {
struct ShareChannelState : ChannelCore<pow::FoundShare> {
    using ChannelCore::ChannelCore;
};
struct ShareSenderToken : SenderToken<pow::FoundShare> {
    using SenderToken::SenderToken;
};
}  // namespace detail

Error channel_closed_error() { return Error::msg("channel closed"); }

Result<void> ShareSender::send_blocking(pow::FoundShare share) const {
    // An empty sender, default-constructed or reset, fails with the same error as a closed
    // channel.
    if (!token_ || !token_->core().send_blocking(share)) return channel_closed_error();
    return {};
}

ShareReceiver& ShareReceiver::operator=(ShareReceiver&& other) noexcept {
    // Without this check a self-move would close and clear the channel still in use.
    if (this != &other) {
        if (state_) state_->close_and_clear();
        state_ = std::move(other.state_);
    }
    return *this;
}

ShareReceiver::~ShareReceiver() {
    if (state_) state_->close_and_clear();
}

asio::awaitable<std::optional<pow::FoundShare>> ShareReceiver::receive() {
    if (!state_) co_return std::nullopt;
    co_return co_await state_->async_receive(asio::use_awaitable);
}

void ShareReceiver::close() {
    // Keeps state_, so receive() can still drain the queue.
    if (state_) state_->close();
}

std::pair<ShareSender, ShareReceiver> make_share_channel(asio::any_io_executor executor, std::size_t capacity) {
    auto state = std::make_shared<detail::ShareChannelState>(std::move(executor), capacity);
    // The token must get its pointer before state is moved into the receiver below.
    auto token = std::make_shared<detail::ShareSenderToken>(state);
    return {ShareSender(std::move(token)), ShareReceiver(std::move(state))};
}

}  // namespace zelvo::stratum
