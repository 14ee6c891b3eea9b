// How the outside steers the connection loop: the process's stop, and the new
// settings of a reload. Either ends the connection in progress in order (the
// action its run subscribed), leaves a connection attempt at once and cuts the
// pause between connections short; after a reload the loop connects again at once
// with the new settings.
//
//   StopRequest ──┐
//   renew() ──────┴─▶ end of the current run (on_end) ─▶ loop: stop, or take_renewal()
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include <asio/awaitable.hpp>

#include "app/mining_settings.hpp"
#include "app/stop_request.hpp"

namespace zelvo::app {

class LoopControl {
public:
    explicit LoopControl(StopRequest& stop) : stop_(stop) {}

    bool stopping() const noexcept { return stop_.requested(); }

    struct Subscriptions {
        Broadcast::Subscription stop;
        Broadcast::Subscription renewal;
    };
    // While the subscriptions live, `end` runs on the stop and on every renewal, on
    // the asking thread; at once when either came before.
    [[nodiscard]] Subscriptions on_end(std::function<void()> end);

    // Waits `pause` on the calling coroutine's strand, less when a stop or a
    // renewal comes.
    asio::awaitable<void> pause(std::chrono::steady_clock::duration pause);

    // A reload's settings, for the next connection (any thread).
    void renew(MiningSettings settings);
    // The settings of the latest reload not taken yet.
    std::optional<MiningSettings> take_renewal();
    bool renewal_waiting();

private:

    StopRequest& stop_;
    Broadcast renewals_;
    std::mutex mutex_;
    std::optional<MiningSettings> renewal_;
};

}  // namespace zelvo::app
