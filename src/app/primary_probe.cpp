/*
 * Runs a coroutine beside the backup session that waits, tries the primary and, on success, leaves
 * the new session in answered_ before it stops the backup. finish() is the loop's end of this
 * exchange: it raises finishing_, wakes the timer and takes answered_. The two sides share these
 * fields without a lock, which is why both must run on one strand.
 */
#include "app/primary_probe.hpp"

#include <tuple>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "app/pool_session.hpp"
#include "logging/log.hpp"

namespace zelvo::app {

namespace {
// Delivers the error code as a value, so the timer cancelled by finish() resumes run() instead of
// throwing into it.
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);
}  // namespace

std::shared_ptr<PrimaryProbe> PrimaryProbe::start(asio::any_io_executor executor, const MiningSettings& settings,
                                                  stratum::StratumSession& backup) {
    auto probe = std::make_shared<PrimaryProbe>(executor, settings, backup);
    asio::co_spawn(executor, [probe]() { return probe->run(); }, asio::detached);
    return probe;
}

PrimaryProbe::PrimaryProbe(asio::any_io_executor executor, const MiningSettings& settings,
                           stratum::StratumSession& backup)
    : settings_(settings), backup_(backup), timer_(executor) {}

asio::awaitable<void> PrimaryProbe::run() {
    // Keeps the object alive until the coroutine ends, even after the loop has dropped its own
    // pointer.
    auto self = shared_from_this();
    while (!finishing_) {
        timer_.expires_after(settings_.primary_retry);
        co_await timer_.async_wait(kAsTuple);
        // The flag, not the error code, ends the loop, so a cancel that arrives after the timer
        // has expired still counts.
        if (finishing_) break;
        std::unique_ptr<stratum::StratumSession> session = co_await try_primary();
        if (!session) continue;
        // finish() may have run while the attempt was suspended, and backup_ may be gone since
        // then; the flag is read again before backup_ is touched.
        if (finishing_) {
            // The backup session ended meanwhile; the loop chooses anew.
            co_await session->close();
            break;
        }
        // Stored before stop(), because the end of the backup's session leads the loop to
        // finish(), which collects it.
        answered_ = std::move(session);
        backup_.stop(Error::msg("switching to the primary pool"));
        break;
    }
}

asio::awaitable<std::unique_ptr<stratum::StratumSession>> PrimaryProbe::try_primary() {
    const net::PoolAddress& primary = settings_.pools.front();
    auto& logger = log::get(log::targets::app);
    auto opened = co_await open_session(primary, settings_);
    if (!opened) {
        logger.warn("The primary pool {} does not answer yet: {}", primary.text, opened.error().display());
        co_return nullptr;
    }
    std::unique_ptr<stratum::StratumSession> session = std::move(opened).value();
    // Without a connection time limit the next probe is the limit.
    const auto limit = settings_.connection.time_limit > net::Duration::zero() ? settings_.connection.time_limit
                                                                               : settings_.primary_retry;
    if (auto answered = co_await session->await_subscription(limit); !answered) {
        logger.warn("The primary pool {} does not answer yet: {}", primary.text, answered.error().display());
        co_await session->close();
        co_return nullptr;
    }
    co_return session;
}

// Returns null when no probe has succeeded.
std::unique_ptr<stratum::StratumSession> PrimaryProbe::finish() {
    finishing_ = true;
    timer_.cancel();
    return std::move(answered_);
}

}  // namespace zelvo::app
