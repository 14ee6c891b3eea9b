// The process's stop: asked for once from outside (a signal, a console event),
// seen by whatever must then end in order. Whoever has something to end in order
// subscribes an action for the time it has it: the action runs on the thread that
// asks for the stop, or at once when the stop was asked for before.
//
//   os_requests ──request()──▶ StopRequest ──actions──▶ the connection in progress
//                                                       the pause between connections
//                                                       the benchmark (requested())
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace zelvo::app {

// Actions run on every fire(), on the firing thread, one firing at a time. Ending a
// subscription waits for an action of it that is running: afterwards nothing of it
// runs any more, so the action may use what the subscriber owns.
class Broadcast {
public:
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { reset(); }
        void reset();

    private:
        friend class Broadcast;
        Subscription(Broadcast* owner, std::uint64_t id) : owner_(owner), id_(id) {}
        Broadcast* owner_ = nullptr;
        std::uint64_t id_ = 0;
    };

    // An action must not subscribe or end a subscription of the same broadcast.
    [[nodiscard]] Subscription subscribe(std::function<void()> action);
    void fire();

private:
    std::mutex mutex_;
    std::map<std::uint64_t, std::function<void()>> actions_;
    std::uint64_t next_id_ = 1;
};

class StopRequest {
public:
    // The first call asks for the stop and runs the subscribed actions; later calls
    // do nothing and return false. `reason` names what asked ("SIGTERM").
    bool request(std::string reason);
    bool requested() const noexcept { return requested_.load(); }
    // What asked for the stop; empty before.
    std::string reason() const;

    // `action` runs once: when the stop is asked for, or at once on this thread when
    // it already has been (the subscription is then empty). It must not subscribe.
    [[nodiscard]] Broadcast::Subscription on_stop(std::function<void()> action);

private:
    std::mutex sequence_;  // orders request() and on_stop()
    mutable std::mutex reason_mutex_;
    std::atomic<bool> requested_{false};
    std::string reason_;
    Broadcast stops_;
};

}  // namespace zelvo::app
