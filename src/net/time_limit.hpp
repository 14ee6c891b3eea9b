// Time limits for work that may never end by itself (a look-up that hangs, a
// connection nobody answers, a handshake that stalls).
//
//   run_within(strand, limit, body, on_timeout)
//     ├─ body ──────────────▶ result ─▶ returned
//     └─ timer ── expires ──▶ on_timeout(); nullopt returned at once; the body
//                             ends later, its result is dropped
//
// The caller never waits for a body that cannot be interrupted (the system's
// look-up runs on a thread of its own and ends when it ends).
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

namespace zelvo::net {

using Strand = asio::strand<asio::any_io_executor>;
using Duration = std::chrono::steady_clock::duration;

// A limit for messages: "120" for whole seconds, "0.25" otherwise.
std::string seconds_text(Duration limit);

// Stops an attempt from outside: the operation in progress, bound to slot(), ends
// with operation_aborted, and the attempt checks aborted() after every wait so that
// no further operation starts. Used only on the attempt's strand.
class AttemptControl {
public:
    void abort() {
        aborted_ = true;
        signal_.emit(asio::cancellation_type::terminal);
    }
    bool aborted() const noexcept { return aborted_; }
    asio::cancellation_slot slot() { return signal_.slot(); }

private:
    asio::cancellation_signal signal_;
    bool aborted_ = false;
};

namespace detail {

template <class T>
struct Race {
    explicit Race(const Strand& strand) : timer(strand) {}
    asio::steady_timer timer;
    std::optional<T> result;
    std::exception_ptr failure;
    bool done = false;
    bool abandoned = false;
};

template <class T>
asio::awaitable<void> finish_race(std::shared_ptr<Race<T>> race, asio::awaitable<T> body) {
    try {
        T value = co_await std::move(body);
        if (race->abandoned) co_return;
        race->result.emplace(std::move(value));
    } catch (...) {
        race->failure = std::current_exception();
    }
    race->done = true;
    race->timer.cancel();
}

template <class T>
asio::awaitable<std::optional<T>> await_race(std::shared_ptr<Race<T>> race, Duration limit,
                                              std::function<void()> on_timeout) {
    if (limit > Duration::zero()) {
        race->timer.expires_after(limit);
    } else {
        race->timer.expires_at(asio::steady_timer::time_point::max());
    }
    while (!race->done) {
        const std::error_code ec =
            std::get<0>(co_await race->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
        if (!ec && !race->done) {
            race->abandoned = true;
            if (on_timeout) on_timeout();
            co_return std::nullopt;
        }
    }
    if (race->failure) std::rethrow_exception(race->failure);
    co_return std::move(race->result);
}

}  // namespace detail

// Runs `body` on `strand` and waits for it at most `limit` (zero or less: no
// limit). On time-out, `on_timeout` runs on the strand and nullopt comes back.
// Everything `body` uses must be owned by its frame: it may outlive this call.
template <class T>
asio::awaitable<std::optional<T>> run_within(Strand strand, Duration limit, asio::awaitable<T> body,
                                              std::function<void()> on_timeout) {
    auto race = std::make_shared<detail::Race<T>>(strand);
    asio::co_spawn(strand, detail::finish_race(race, std::move(body)), asio::detached);
    co_return co_await asio::co_spawn(strand, detail::await_race(race, limit, std::move(on_timeout)),
                                      asio::use_awaitable);
}

}  // namespace zelvo::net
