/*
 * Calls the store's sample() periodically from a coroutine on a strand until stopped. start
 * creates the shared state and spawns the loop; stop, also run by the destructor, sets a flag and
 * posts a timer cancel to the same strand. The coroutine and the posted cancel hold their own
 * references to the state, so it can outlive the Sampler.
 */
#include "status/sampler.hpp"

#include <atomic>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

namespace zelvo::status {

struct Sampler::State {
    State(asio::any_io_executor executor, std::shared_ptr<StatusStore> status, std::chrono::steady_clock::duration every)
        : strand(asio::make_strand(std::move(executor))), timer(strand), store(std::move(status)), period(every) {}

    asio::strand<asio::any_io_executor> strand;
    asio::steady_timer timer;  // used on the strand only
    std::shared_ptr<StatusStore> store;
    std::chrono::steady_clock::duration period;
    std::atomic<bool> stopped{false};
};

namespace {

asio::awaitable<void> run(std::shared_ptr<Sampler::State> s) {
    auto deadline = std::chrono::steady_clock::now();
    while (!s->stopped.load(std::memory_order_acquire)) {
        s->store->sample();
        // Stepping from the last deadline rather than from the current time keeps delays from
        // adding up; after a long stall, overdue waits complete at once until the schedule catches
        // up.
        deadline += s->period;
        s->timer.expires_at(deadline);
        auto [ec] = co_await s->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) co_return;
    }
}

}  // namespace

Sampler::Sampler(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<Sampler> Sampler::start(asio::any_io_executor executor, std::shared_ptr<StatusStore> store,
                                        std::chrono::steady_clock::duration period) {
    auto state = std::make_shared<State>(std::move(executor), std::move(store), period);
    asio::co_spawn(state->strand, run(state), asio::detached);
    return std::make_unique<Sampler>(std::move(state));
}

Sampler::~Sampler() { stop(); }

void Sampler::stop() {
    // Only the first call posts a cancel. Nothing here waits for the coroutine, so a sample
    // already running may finish after the return.
    if (state_->stopped.exchange(true, std::memory_order_acq_rel)) return;
    // The timer belongs to the strand: cancel it there. The flag covers a task that
    // is between two waits.
    asio::post(state_->strand, [state = state_] { state->timer.cancel(); });
}

}  // namespace zelvo::status
