// What a service manager hears while the miner runs: every ten seconds (more
// often when its watchdog wants it) "STATUS=" with the hash rate and the share
// counts, and "WATCHDOG=1" only while the miner is healthy, so that a miner whose
// workers stalled or that lost its pool for too long is restarted.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include "status/status_store.hpp"

namespace zelvo::app {

class ServiceStatus : public std::enable_shared_from_this<ServiceStatus> {
public:
    using Healthy = std::function<bool(const status::StatusSnapshot&)>;

    // `watchdog`: the interval the service manager wants pings in, if any.
    static std::shared_ptr<ServiceStatus> start(asio::any_io_executor executor,
                                                std::shared_ptr<const status::StatusStore> store, Healthy healthy,
                                                std::optional<std::chrono::microseconds> watchdog);
    // No more messages after this (any thread).
    void stop();

    ServiceStatus(asio::any_io_executor executor, std::shared_ptr<const status::StatusStore> store, Healthy healthy,
                  std::chrono::steady_clock::duration period);

private:
    asio::awaitable<void> run();

    asio::any_io_executor executor_;
    std::shared_ptr<const status::StatusStore> store_;
    Healthy healthy_;
    std::chrono::steady_clock::duration period_;
    asio::steady_timer timer_;
    bool stopped_ = false;  // on executor_
};

// "12.50 Mhash/s, shares: 10 accepted, 1 stale, 0 rejected, 0 lost; pool a:5555"
// ("not connected to the pool a:5555" while it is not).
std::string service_status_text(const status::StatusSnapshot& snapshot);

}  // namespace zelvo::app
