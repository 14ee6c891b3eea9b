#include "app/service_status.hpp"

#include <algorithm>
#include <tuple>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "app/service_notify.hpp"
#include "miner/hashrate_reporter.hpp"

namespace zelvo::app {

namespace {
constexpr std::chrono::steady_clock::duration kStatusPeriod = std::chrono::seconds(10);
}  // namespace

std::string service_status_text(const status::StatusSnapshot& snapshot) {
    const status::ShareTotals& s = snapshot.shares;
    // The refusals but the stale shares, which have a count of their own.
    const std::uint64_t rejected = s.duplicate + s.low_difficulty + s.rejected;
    const std::string pool = snapshot.pool.connected ? "pool " + snapshot.pool.address
                                                     : "not connected to the pool " + snapshot.pool.address;
    return fmt::format("{}, shares: {} accepted, {} stale, {} rejected, {} lost; {}",
                       miner::format_rate(snapshot.hashrate_60s), s.accepted, s.stale, rejected, s.lost, pool);
}

std::shared_ptr<ServiceStatus> ServiceStatus::start(asio::any_io_executor executor,
                                                    std::shared_ptr<const status::StatusStore> store, Healthy healthy,
                                                    std::optional<std::chrono::microseconds> watchdog) {
    auto period = kStatusPeriod;
    // Twice per watchdog interval, as the protocol advises, so that one late ping
    // does not count as a hung service.
    if (watchdog) period = std::min<std::chrono::steady_clock::duration>(period, *watchdog / 2);
    auto strand = asio::make_strand(executor);
    auto self = std::make_shared<ServiceStatus>(strand, std::move(store), std::move(healthy), period);
    asio::co_spawn(
        strand, [self] { return self->run(); }, asio::detached);
    return self;
}

ServiceStatus::ServiceStatus(asio::any_io_executor executor, std::shared_ptr<const status::StatusStore> store,
                             Healthy healthy, std::chrono::steady_clock::duration period)
    : executor_(executor), store_(std::move(store)), healthy_(std::move(healthy)), period_(period), timer_(executor) {}

void ServiceStatus::stop() {
    asio::post(executor_, [self = shared_from_this()] {
        self->stopped_ = true;
        self->timer_.cancel();
    });
}

asio::awaitable<void> ServiceStatus::run() {
    auto self = shared_from_this();
    auto next = std::chrono::steady_clock::now();
    while (!stopped_) {
        const status::StatusSnapshot snapshot = store_->snapshot();
        notify_service("STATUS=" + service_status_text(snapshot));
        if (healthy_(snapshot)) notify_service("WATCHDOG=1");
        next += period_;
        timer_.expires_at(next);
        co_await timer_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
}

}  // namespace zelvo::app
