// The status store under the load it meets in the miner: mining threads adding to
// their counters, the sampler on the runtime, the session's reports and API
// readers, all at once (run under ThreadSanitizer too).
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "status/sampler.hpp"
#include "status/status_store.hpp"

namespace zelvo::status {
namespace {

using namespace std::chrono_literals;

TEST(StatusStoreThreads, CountsStayExactUnderConcurrentWritersSamplerAndReaders) {
    auto store = std::make_shared<StatusStore>("0.1.0", "127.0.0.1:5555");
    constexpr int kMiners = 3;
    constexpr std::uint64_t kBatches = 20000;
    constexpr std::uint64_t kBatch = 128;
    constexpr int kShares = 500;

    asio::io_context runtime;
    auto sampler = Sampler::start(runtime.get_executor(), store, 1ms);
    std::thread runtime_thread([&] { runtime.run_for(60s); });

    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kMiners; ++i) {
        threads.emplace_back([&, i] {
            // Counters are asked for while others already hash and sample.
            HashCount counter =
                store->worker_counter(i == 0 ? kCpuWorker : std::string("#").append(std::to_string(i)).append(" card"));
            for (std::uint64_t b = 0; b < kBatches; ++b) counter->fetch_add(kBatch, std::memory_order_relaxed);
        });
    }
    threads.emplace_back([&] {
        store->pool_connected("127.0.0.1:5555", false);
        for (int i = 0; i < kShares; ++i) {
            store->pool_message();
            store->pool_job(std::to_string(i));
            store->share_found();
            store->share_answered(ShareAnswer::Accepted, 1ms);
        }
        store->pool_disconnected();
        store->shares_lost(1);
    });
    std::thread reader([&] {
        while (!done.load()) {
            const StatusSnapshot s = store->snapshot();
            EXPECT_LE(s.shares.accepted, s.shares.found);
            for (const auto& worker : s.workers) EXPECT_GE(worker.hashrate_10s, 0.0);
        }
    });
    for (auto& t : threads) t.join();
    done = true;
    reader.join();
    sampler->stop();
    runtime_thread.join();
    EXPECT_TRUE(runtime.stopped()) << "the sampler did not end on stop()";

    const StatusSnapshot s = store->snapshot();
    ASSERT_EQ(s.workers.size(), static_cast<std::size_t>(kMiners));
    for (const auto& worker : s.workers) EXPECT_EQ(worker.hashes, kBatches * kBatch) << worker.label;
    EXPECT_EQ(s.shares, (ShareTotals{kShares, kShares, 0, 0, 0, 0, 1}));
    EXPECT_EQ(s.latency.answers, static_cast<std::uint64_t>(kShares));
}

// The sampler takes its first sample at once and then one per period, until stopped.
TEST(Sampler, SamplesEveryPeriodUntilStopped) {
    auto store = std::make_shared<StatusStore>("0.1.0", "127.0.0.1:5555");
    HashCount counter = store->worker_counter(kCpuWorker);
    asio::io_context runtime;
    auto sampler = Sampler::start(runtime.get_executor(), store, 20ms);
    auto ran = std::async(std::launch::async, [&] { runtime.run_for(30s); });
    for (int i = 0; i < 10; ++i) {
        *counter += 1000;
        std::this_thread::sleep_for(20ms);
    }
    const StatusSnapshot s = store->snapshot();
    sampler.reset();  // stops
    ASSERT_EQ(ran.wait_for(10s), std::future_status::ready) << "the sampler did not end";
    ASSERT_EQ(s.workers.size(), 1u);
    EXPECT_GT(s.workers[0].hashrate_10s, 0.0);
    EXPECT_TRUE(s.workers[0].since_last_hash);
}

}  // namespace
}  // namespace zelvo::status
