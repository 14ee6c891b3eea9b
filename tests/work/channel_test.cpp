// The bounded channel: found shares between mining threads (plain OS threads,
// blocking send) and the session's submitter (a coroutine on a multi-threaded
// io_context), and coroutine senders as the session's outgoing lines use it.
#include "work/channel.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace zelvo::work {
namespace {

using namespace std::chrono_literals;

// Drives both ends of make_channel against each other: threads push shares with send_blocking,
// coroutines on an io_context send or receive, and an empty optional from receive marks the end.
// That end comes when the last sender is gone, after close(), or on cancellation, so a test
// waiting for the first kind has to reset its own sender. Apart from the first test, which needs
// the two threads of Runtime, the tests run the context on their own thread with run_for and so
// decide when the receiving side moves. Shares are told apart by nonce, and by job_id where
// several threads send.
FoundShare share_with(std::uint64_t nonce, std::string job_id = "job") {
    FoundShare share;
    share.job_id = std::move(job_id);
    share.nonce = nonce;
    return share;
}

// Whether `count` senders wait for room within 10 s: a blocked send to check on.
bool senders_wait(const ShareReceiver& receiver, std::size_t count) {
    for (auto until = std::chrono::steady_clock::now() + 10s; receiver.waiting_senders() < count;) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return receiver.waiting_senders() == count;
}

// An io_context driven by two threads, as the miner's runtime is; stops by itself
// after the deadline so that a hang fails the test instead of blocking it.
class Runtime {
public:
    // The work guard keeps both threads inside run_for while there is nothing to do yet; without
    // it they could return before the test spawns its coroutine.
    Runtime() : guard_(asio::make_work_guard(ioc_)) {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run_for(10s); });
    }
    // A std::thread destroyed while still joinable ends the program, so the threads are joined
    // here even when an assertion leaves the test early.
    ~Runtime() { join(); }
    // The guard goes first: with it in place the threads would stay until the ten seconds are
    // over. The joinable() check lets this run a second time from the destructor.
    void join() {
        guard_.reset();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    asio::io_context& ioc() { return ioc_; }

private:
    // Declared before the guard and the threads that use it, so it is built first and destroyed
    // last.
    asio::io_context ioc_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

// Receives until the end of the channel and hands back what came, in order.
std::future<std::vector<FoundShare>> receive_all(asio::io_context& ioc, ShareReceiver receiver) {
    // Held by shared_ptr because the coroutine goes on after this function has returned.
    auto done = std::make_shared<std::promise<std::vector<FoundShare>>>();
    auto result = done->get_future();
    asio::co_spawn(
        ioc,
        [receiver = std::move(receiver), done]() mutable -> asio::awaitable<void> {
            std::vector<FoundShare> got;
            while (auto share = co_await receiver.receive()) got.push_back(std::move(*share));
            // Set only after the loop, so the future becomes ready at the end of the channel and
            // not before. If the end never comes, the caller's wait_for times out.
            done->set_value(std::move(got));
        },
        asio::detached);
    return result;
}

TEST(ShareChannel, SharesFromManyThreadsArriveInSendOrderAndEndWithTheLastSender) {
    Runtime runtime;
    // With room for one share, the 800 sent below keep the four threads competing for a single
    // slot.
    auto [sender, receiver] = make_channel<FoundShare>(runtime.ioc().get_executor(), 1);
    auto received = receive_all(runtime.ioc(), std::move(receiver));

    constexpr int kThreads = 4;
    constexpr std::uint64_t kPerThread = 200;
    std::vector<std::thread> miners;
    for (int t = 0; t < kThreads; ++t) {
        miners.emplace_back([copy = sender, t] {
            for (std::uint64_t i = 0; i < kPerThread; ++i) {
                ASSERT_TRUE(copy.send_blocking(share_with(i, std::to_string(t))).ok());
            }
        });
    }
    // The threads hold copies of their own. If this one stayed, the channel would still have a
    // sender after the last thread and the receiver would wait on.
    sender.reset();
    for (auto& m : miners) m.join();

    ASSERT_EQ(received.wait_for(5s), std::future_status::ready) << "receiver never saw the end";
    auto shares = received.get();
    ASSERT_EQ(shares.size(), kThreads * kPerThread);
    // next[t] is the nonce expected from thread t. Threads may interleave freely, but within one
    // the nonces must run 0, 1, 2 and so on.
    std::vector<std::uint64_t> next(kThreads, 0);
    for (const auto& share : shares) {
        int t = std::stoi(share.job_id);
        EXPECT_EQ(share.nonce, next[t]) << "thread " << t << " out of order";
        // Taken from the share instead of counted up, so one gap is reported once: if 5 comes
        // where 4 was due, 6 is expected next.
        next[t] = share.nonce + 1;
    }
}

TEST(ShareChannel, ASecondShareWaitsWhileTheOneSlotIsTaken) {
    asio::io_context ioc;
    auto [sender, receiver] = make_channel<FoundShare>(ioc.get_executor(), 1);

    std::atomic<int> sent{0};
    std::thread miner([&, copy = sender] {
        ASSERT_TRUE(copy.send_blocking(share_with(1)).ok());
        sent = 1;
        ASSERT_TRUE(copy.send_blocking(share_with(2)).ok());
        sent = 2;
    });
    sender.reset();

    // Nothing receives yet: the second send must stay blocked.
    ASSERT_TRUE(senders_wait(receiver, 1)) << "the second send never waited";
    EXPECT_EQ(sent.load(), 1);

    std::vector<std::uint64_t> nonces;
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
            while (auto share = co_await receiver.receive()) nonces.push_back(share->nonce);
        },
        asio::detached);
    ioc.run_for(5s);
    miner.join();
    EXPECT_EQ(sent.load(), 2);
    EXPECT_EQ(nonces, (std::vector<std::uint64_t>{1, 2}));
}

TEST(ShareChannel, ABlockedSenderFailsWithChannelClosedWhenTheReceiverGoes) {
    asio::io_context ioc;
    auto [sender, receiver] = make_channel<FoundShare>(ioc.get_executor(), 1);
    ASSERT_TRUE(sender.send_blocking(share_with(1)).ok());

    auto blocked = std::async(std::launch::async, [copy = sender] { return copy.send_blocking(share_with(2)); });
    ASSERT_TRUE(senders_wait(receiver, 1)) << "the second send never waited";
    EXPECT_EQ(blocked.wait_for(0s), std::future_status::timeout);
    { ShareReceiver gone = std::move(receiver); }

    ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
    Result<void> result = blocked.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(), "channel closed");
    EXPECT_EQ(result.error().diagnostic(), "\"channel closed\"");

    Result<void> later = sender.send_blocking(share_with(3));
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error().display(), "channel closed");
}

TEST(ShareChannel, ABlockedSenderGivesUpWhenItsStopIsRequestedAndTheChannelStaysOpen) {
    asio::io_context ioc;
    auto [sender, receiver] = make_channel<FoundShare>(ioc.get_executor(), 1);
    std::stop_source stop;
    ASSERT_TRUE(sender.send_blocking(share_with(1), stop.get_token()).ok()) << "room needs no wait";

    auto blocked = std::async(std::launch::async,
                              [copy = sender, token = stop.get_token()] { return copy.send_blocking(share_with(2), token); });
    EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout);
    stop.request_stop();
    ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
    Result<void> result = blocked.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(), "the miner stopped before the pool took it");
    EXPECT_EQ(receiver.size(), 1u) << "the queued share stays; the dropped one never came";
}

TEST(ShareChannel, CloseRefusesNewSharesButHandsOverTheQueuedOne) {
    asio::io_context ioc;
    auto [sender, receiver] = make_channel<FoundShare>(ioc.get_executor(), 1);
    FoundShare queued = share_with(31, "7d2f");
    // Filled with distinct values so that the comparison at the end notices a field lost or
    // swapped on the way through.
    queued.target.limbs = {1, 2, 3, 4};
    queued.nonce_mask = 0xffff;
    queued.nonce_fixed = 0xab0000;
    ASSERT_TRUE(sender.send_blocking(queued).ok());
    receiver.close();
    EXPECT_FALSE(sender.send_blocking(share_with(32)).ok());

    std::vector<FoundShare> got;
    bool ended = false;
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
            while (auto share = co_await receiver.receive()) got.push_back(std::move(*share));
            ended = true;  // the sender is still alive: the end comes from close()
        },
        asio::detached);
    ioc.run_for(5s);
    EXPECT_TRUE(ended);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], queued);
}

TEST(ShareChannel, AWaitingReceiveEndsWhenCancelled) {
    asio::io_context ioc;
    auto [sender, receiver] = make_channel<FoundShare>(ioc.get_executor(), 1);
    asio::cancellation_signal stop;
    // Empty means that receive has not returned at all, false that it returned without a share.
    std::optional<bool> result;
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
            auto share = co_await receiver.receive();
            result = share.has_value();
        },
        asio::bind_cancellation_slot(stop.slot(), asio::detached));
    // The delay lets the coroutine reach its wait in receive first, so the cancellation hits a
    // suspended operation.
    asio::steady_timer timer(ioc, 50ms);
    timer.async_wait([&](std::error_code) { stop.emit(asio::cancellation_type::terminal); });
    ioc.run_for(5s);
    ASSERT_TRUE(result.has_value()) << "receive did not return after cancellation";
    EXPECT_FALSE(*result);
    // The channel still works for the senders until the receiver is gone.
    EXPECT_TRUE(sender.send_blocking(share_with(1)).ok());
}

TEST(ShareChannel, EndsWithoutAChannelAreClosed) {
    ShareSender nothing;
    EXPECT_FALSE(nothing.valid());
    Result<void> result = nothing.send_blocking(share_with(1));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(), "channel closed");

    asio::io_context ioc;
    // Default-made ends belong to no channel. Both operations have to complete with a failure
    // instead of suspending for good.
    ShareReceiver none;
    std::optional<bool> sent;
    std::optional<bool> received;
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
            sent = co_await nothing.send(share_with(2));
            received = (co_await none.receive()).has_value();
        },
        asio::detached);
    ioc.run_for(5s);
    ASSERT_TRUE(sent && received);
    EXPECT_FALSE(*sent);
    EXPECT_FALSE(*received);
}


// The session's outgoing lines, where coroutines send and wait for room.
TEST(Channel, CoroutineSendersWaitForRoomInOrderAndFailOnceClosed) {
    asio::io_context ioc;
    auto [sender, receiver] = make_channel<int>(ioc.get_executor(), 2);
    // Each value with the result of its send, added only once that send has completed; the size
    // therefore tells how many got through.
    std::vector<std::pair<int, bool>> sent;
    std::vector<int> received;
    asio::cancellation_signal stop_sender;

    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
            for (int i = 1; i <= 4; ++i) sent.emplace_back(i, co_await sender.send(i));
        },
        asio::detached);
    ioc.run_for(50ms);
    // run_for leaves the context stopped if it runs out of work, and a stopped context runs
    // nothing more until restart().
    ioc.restart();
    // Two fit; the third waits for room.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(receiver.size(), 2u);

    // A second sender waits behind the first one and is then cancelled.
    std::optional<bool> cancelled_send;
    asio::co_spawn(
        ioc, [&]() -> asio::awaitable<void> { cancelled_send = co_await sender.send(99); },
        asio::bind_cancellation_slot(stop_sender.slot(), asio::detached));
    ioc.run_for(50ms);
    ioc.restart();
    // Still empty, so 99 is really waiting when it is cancelled. It must not turn up in received
    // later either.
    EXPECT_FALSE(cancelled_send.has_value());
    stop_sender.emit(asio::cancellation_type::terminal);
    ioc.run_for(50ms);
    ioc.restart();
    ASSERT_TRUE(cancelled_send);
    EXPECT_FALSE(*cancelled_send);

    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
            // Taking 1 admits the waiting 3; the sender then waits with 4.
            received.push_back(*co_await receiver.receive());
            // At this point the queue holds 2 and 3 while 4 waits outside. Closing fails 4, and
            // the loop below drains the other two before it sees the end.
            receiver.close();
            for (;;) {
                std::optional<int> item = co_await receiver.receive();
                if (!item) break;
                received.push_back(*item);
            }
        },
        asio::detached);
    ioc.run_for(1s);
    EXPECT_EQ(received, (std::vector<int>{1, 2, 3}));
    // What was queued before the close is still handed over; the waiting 4 failed.
    EXPECT_EQ(sent, (std::vector<std::pair<int, bool>>{{1, true}, {2, true}, {3, true}, {4, false}}));
}

}  // namespace
}  // namespace zelvo::work
