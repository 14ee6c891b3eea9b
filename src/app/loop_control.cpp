#include "app/loop_control.hpp"

#include <memory>
#include <tuple>

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace zelvo::app {

LoopControl::Subscriptions LoopControl::on_end(std::function<void()> end) {
    Subscriptions subscriptions;
    subscriptions.renewal = renewals_.subscribe(end);
    // A reload that came before the subscription still ends this run.
    if (renewal_waiting()) end();
    subscriptions.stop = stop_.on_stop(std::move(end));
    return subscriptions;
}

asio::awaitable<void> LoopControl::pause(std::chrono::steady_clock::duration pause) {
    auto strand = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(strand, pause);
    // Posted: the cancel reaches the timer on its strand, after the wait has begun.
    auto cut = [timer, strand] { asio::post(strand, [timer] { timer->cancel(); }); };
    Broadcast::Subscription renewal = renewals_.subscribe(cut);
    Broadcast::Subscription stop = stop_.on_stop(cut);
    if (stopping() || renewal_waiting()) co_return;
    co_await timer->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

void LoopControl::renew(MiningSettings settings) {
    {
        std::lock_guard lock(mutex_);
        renewal_ = std::move(settings);
    }
    renewals_.fire();
}

std::optional<MiningSettings> LoopControl::take_renewal() {
    std::lock_guard lock(mutex_);
    return std::exchange(renewal_, std::nullopt);
}

bool LoopControl::renewal_waiting() {
    std::lock_guard lock(mutex_);
    return renewal_.has_value();
}

}  // namespace zelvo::app
