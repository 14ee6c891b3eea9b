// The coordinator of one connection, with real processor threads, scripted
// device workers and a real share channel.
#include "miner/coordinator.hpp"

#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "miner/counters.hpp"
#include "miner/device_slots.hpp"
#include "status/status_store.hpp"
#include "miner_test_support.hpp"
#include "scripted_worker.hpp"

namespace zelvo::miner {
namespace {

using namespace test;

using Factories = std::vector<std::unique_ptr<plugin::WorkerFactory>>;

class CoordinatorTest : public ::testing::Test {
protected:
    std::unique_ptr<MinerCoordinator> make(std::uint16_t threads, Factories factories = {}) {
        return std::make_unique<MinerCoordinator>(io_.get_executor(), shares_.sender(), threads,
                                                  std::move(factories));
    }

    // Runs shutdown on another thread so that a hang fails the test.
    static bool shutdown_returns(MinerCoordinator& coordinator) {
        auto done = std::async(std::launch::async, [&] { coordinator.shutdown(); });
        return done.wait_for(30s) == std::future_status::ready;
    }

    LogCapture logs_;
    ShareCollector shares_;
    asio::io_context io_;  // not run: the reporter stays idle
};

constexpr std::string_view kMiner = "zelvo_miner::miner";

TEST_F(CoordinatorTest, WithNoThreadAliveAJobCannotBeSent) {
    auto coordinator = make(0);
    EXPECT_TRUE(logs_.has("INFO", kMiner, "launching: 0 cpu miners"));
    Result<void> sent = coordinator->process_job(make_job("j", easiest_target()));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().display(), "Failed sending block to threads");

    ASSERT_TRUE(shutdown_returns(*coordinator));
    EXPECT_TRUE(logs_.has("INFO", kMiner, "Closing miner"));
    EXPECT_TRUE(logs_.has("WARN", kMiner, "All workers are already dead"));
}

TEST_F(CoordinatorTest, ShutdownWithEveryWorkerDeadReportsEachOutcome) {
    auto script = std::make_shared<WorkerScript>();
    script->plan = [](std::size_t) { return RunPlan{{}, "device lost", 0}; };
    Factories list;
    list.push_back(std::make_unique<ScriptedFactory>("#0 a", script, /*fails=*/true));
    list.push_back(std::make_unique<ScriptedFactory>("#1 b", script));
    auto coordinator = make(0, std::move(list));
    EXPECT_EQ(coordinator->thread_count(), 2u);

    // The first job makes the second worker fail its read; after that nobody listens.
    ASSERT_TRUE(eventually([&] { return !coordinator->process_job(make_job("j", easiest_target())).ok(); }));
    ASSERT_TRUE(shutdown_returns(*coordinator));

    EXPECT_TRUE(logs_.has("WARN", kMiner, "All workers are already dead"));
    EXPECT_EQ(logs_.count("ERROR", kMiner, "Worker failed to close gracefully"), 1u);
    EXPECT_EQ(logs_.count("ERROR", kMiner, "Error when closing Worker: device lost"), 1u);
    EXPECT_FALSE(logs_.contains("left behind"));
}

TEST_F(CoordinatorTest, AnUnusableJobIsIgnoredAndTheThreadsKeepThePreviousOne) {
    auto coordinator = make(1);
    ASSERT_TRUE(coordinator->process_job(make_job("good", easiest_target())).ok());
    ASSERT_TRUE(shares_.wait_for(5));

    work::MiningJob zero = make_job("zero", easiest_target());
    zero.pre_pow_hash = {0, 0, 0, 0};
    ASSERT_TRUE(coordinator->process_job(zero).ok());
    EXPECT_TRUE(logs_.contains("ERROR zelvo_miner::miner] "));
    const std::size_t seen = shares_.shares().size();
    ASSERT_TRUE(shares_.wait_for(seen + 300));  // past several channel looks
    ASSERT_TRUE(shutdown_returns(*coordinator));
    for (const auto& share : shares_.shares()) EXPECT_EQ(share.job_id, "good");
}

TEST_F(CoordinatorTest, TwoFactoriesWithOneLabelCountApartAndBothInTheTotal) {
    auto big = std::make_shared<WorkerScript>();
    big->batch = 1000;
    auto small = std::make_shared<WorkerScript>();
    small->batch = 7;
    Factories list;
    list.push_back(std::make_unique<ScriptedFactory>("same", big));
    list.push_back(std::make_unique<ScriptedFactory>("same", small));
    auto coordinator = make(0, std::move(list));
    auto counters = coordinator->counters();
    ASSERT_FALSE(counters->cpu) << "no processor threads, no processor worker";
    ASSERT_EQ(counters->devices.size(), 2u);
    EXPECT_EQ(counters->devices[0].label, "same");
    EXPECT_EQ(counters->devices[1].label, "same");

    ASSERT_TRUE(coordinator->process_job(make_job("j", easiest_target())).ok());
    ASSERT_TRUE(eventually([&] { return big->run_count() >= 3 && small->run_count() >= 3; }));
    ASSERT_TRUE(shutdown_returns(*coordinator));

    EXPECT_EQ(counters->devices[0].counter->load(), big->run_count() * 1000);
    EXPECT_EQ(counters->devices[1].counter->load(), small->run_count() * 7);
    EXPECT_EQ(counters->total(), big->run_count() * 1000 + small->run_count() * 7);
}

// With a status store the workers count into the store's counters, which one
// connection after another keeps adding to: the processor threads as "cpu", each
// device by its label (a device that calls itself "cpu" stays apart).
TEST_F(CoordinatorTest, WithAStatusStoreTheWorkersCountIntoItAcrossConnections) {
    status::StatusStore store("0.1.0", "127.0.0.1:5555");
    auto script = std::make_shared<WorkerScript>();
    auto connect = [&] {
        Factories list;
        list.push_back(std::make_unique<ScriptedFactory>("#0 gpu", script));
        list.push_back(std::make_unique<ScriptedFactory>("cpu", script));
        return std::make_unique<MinerCoordinator>(io_.get_executor(), shares_.sender(), 1, std::move(list), nullptr,
                                                  &store);
    };
    std::uint64_t cpu_before = 0;
    std::uint64_t total_before = 0;
    for (int connection = 0; connection < 2; ++connection) {
        auto coordinator = connect();
        auto counters = coordinator->counters();
        ASSERT_TRUE(counters->cpu);
        EXPECT_EQ(counters->cpu->baseline, cpu_before) << "the first report counts from here";
        ASSERT_TRUE(coordinator->process_job(make_job("j", pow::Uint256{})).ok());
        ASSERT_TRUE(eventually([&] { return counters->cpu->counter->load() > cpu_before + 1000; }));
        ASSERT_TRUE(shutdown_returns(*coordinator));
        EXPECT_GT(counters->total(), total_before) << "a new connection started its counts afresh";
        cpu_before = counters->cpu->counter->load();
        total_before = counters->total();
    }

    store.sample();
    const status::StatusSnapshot snapshot = store.snapshot();
    ASSERT_EQ(snapshot.workers.size(), 3u);
    EXPECT_EQ(snapshot.workers[0].label, "cpu");
    EXPECT_EQ(snapshot.workers[1].label, "#0 gpu");
    EXPECT_EQ(snapshot.workers[2].label, "cpu");
    std::uint64_t listed = 0;
    for (const auto& worker : snapshot.workers) listed += worker.hashes;
    EXPECT_EQ(listed, total_before);
}

TEST_F(CoordinatorTest, ShutdownStopsAndJoinsEveryThread) {
    auto script = std::make_shared<WorkerScript>();
    Factories list;
    list.push_back(std::make_unique<ScriptedFactory>("#0 gpu", script));
    auto coordinator = make(2, std::move(list));
    EXPECT_TRUE(logs_.has("INFO", kMiner, "launching: 2 cpu miners"));
    // A target nothing meets: the threads only hash.
    ASSERT_TRUE(coordinator->process_job(make_job("j", pow::Uint256{})).ok());
    auto counters = coordinator->counters();
    ASSERT_TRUE(eventually([&] { return script->run_count() > 0 && counters->total() > 2 * 1000 + 256; }));

    ASSERT_TRUE(shutdown_returns(*coordinator));
    EXPECT_FALSE(script->worker_alive) << "the device worker outlived shutdown";
    EXPECT_FALSE(logs_.contains("ERROR")) << logs_.text();
    EXPECT_FALSE(logs_.has("WARN", kMiner, "All workers are already dead"));

    // Nothing mines after shutdown, and further jobs are refused.
    const std::uint64_t after = counters->total();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(counters->total(), after);
    EXPECT_FALSE(coordinator->process_job(make_job("late", easiest_target())).ok());
    coordinator->shutdown();  // idempotent
    EXPECT_EQ(logs_.count("INFO", kMiner, "Closing miner"), 1u);
}

// Threads that cannot stop in time: processor threads blocked sending into a
// share channel nobody reads, and a device that hangs. Shutdown leaves them
// behind after a second each instead of hanging; once the session's side goes
// away, the blocked threads fail their sends and end on their own, quietly: their
// connection is over.
TEST_F(CoordinatorTest, ShutdownCannotHangOnStuckThreads) {
    asio::io_context session;  // never run: nobody receives shares
    auto [sender, receiver] = work::make_channel<work::FoundShare>(session.get_executor(), 1);
    auto script = std::make_shared<WorkerScript>();
    Factories list;
    list.push_back(std::make_unique<ScriptedFactory>("#0 gpu", script));
    auto coordinator = std::make_unique<MinerCoordinator>(io_.get_executor(), sender, 2, std::move(list));
    sender = work::ShareSender();

    ASSERT_TRUE(coordinator->process_job(make_job("j", easiest_target())).ok());
    auto counters = coordinator->counters();
    ASSERT_TRUE(eventually([&] { return script->run_count() > 0; }));
    script->hang = true;
    // The processor threads fill the channel and block on it; the device hangs.
    ASSERT_TRUE(eventually([&] { return receiver.waiting_senders() == 2 && script->hanging.load(); }));

    ASSERT_TRUE(shutdown_returns(*coordinator));
    EXPECT_EQ(logs_.count("ERROR", kMiner, "Worker did not stop within one second of Stop and was left behind"), 3u)
        << logs_.text();

    receiver.close();
    script->hang = false;
    EXPECT_TRUE(logs_.wait_for("ERROR", kMiner, "Failed submitting block: (channel closed)"));
    EXPECT_TRUE(eventually([&] { return !script->worker_alive; }));
    // The threads left behind end once they look at the closed channel: the
    // count of hashes stops.
    EXPECT_TRUE(eventually([&] {
        const std::uint64_t before = counters->total();
        std::this_thread::sleep_for(50ms);
        return counters->total() == before;
    }));
    EXPECT_FALSE(logs_.contains("thread crashed")) << logs_.text();
}

// A device thread left behind by one connection's shutdown still holds its worker.
// The next connection's thread for that device waits for it before it builds a
// worker of its own, and gives up waiting when its own connection ends first.
struct LeftBehindCase {
    const char* name;
    bool previous_ends_first;
};

void PrintTo(const LeftBehindCase& c, std::ostream* out) { *out << c.name; }

class CoordinatorLeftBehindTest : public CoordinatorTest, public ::testing::WithParamInterface<LeftBehindCase> {};

TEST_P(CoordinatorLeftBehindTest, ANewThreadWaitsForThePreviousThreadOfItsDevice) {
    DeviceSlots devices;
    auto stuck = std::make_shared<WorkerScript>();
    auto next = std::make_shared<WorkerScript>();
    auto connect = [&](std::shared_ptr<WorkerScript> script) {
        Factories list;
        list.push_back(std::make_unique<ScriptedFactory>("#0 gpu", std::move(script)));
        return std::make_unique<MinerCoordinator>(io_.get_executor(), shares_.sender(), 0, std::move(list), &devices);
    };

    auto first = connect(stuck);
    ASSERT_TRUE(first->process_job(make_job("a", pow::Uint256{})).ok());
    ASSERT_TRUE(eventually([&] { return stuck->run_count() > 0; }));
    stuck->hang = true;
    ASSERT_TRUE(eventually([&] { return stuck->hanging.load(); }));
    ASSERT_TRUE(shutdown_returns(*first));
    ASSERT_EQ(logs_.count("ERROR", kMiner, "Worker did not stop within one second of Stop and was left behind"), 1u);
    first.reset();

    auto second = connect(next);
    ASSERT_TRUE(logs_.wait_for("WARN", kMiner, "Waiting for the previous thread of GPU #0 gpu to end"));
    const auto slot = devices.slot("#0 gpu", 0);
    ASSERT_TRUE(eventually([&] { return slot->waiting() == 1; }));
    ASSERT_TRUE(second->process_job(make_job("b", pow::Uint256{})).ok());
    EXPECT_EQ(slot->waiting(), 1u) << "a job ended the wait for the device";
    EXPECT_FALSE(next->worker_alive) << "a second worker was built while the first still held the device";
    EXPECT_TRUE(stuck->worker_alive);

    if (GetParam().previous_ends_first) {
        stuck->hang = false;
        ASSERT_TRUE(eventually([&] { return next->run_count() > 0; }));
        EXPECT_FALSE(stuck->worker_alive);
        EXPECT_EQ(logs_.count("INFO", kMiner, "Spawned Thread for GPU Scripted GPU"), 2u);
    }
    ASSERT_TRUE(shutdown_returns(*second));
    EXPECT_EQ(logs_.count("ERROR", kMiner, "Worker did not stop within one second of Stop and was left behind"), 1u)
        << "the waiting thread did not end with its connection";
    EXPECT_FALSE(next->worker_alive);
    stuck->hang = false;
    EXPECT_TRUE(eventually([&] { return !stuck->worker_alive; }));
    EXPECT_FALSE(logs_.contains("thread crashed")) << logs_.text();
}

INSTANTIATE_TEST_SUITE_P(LeftBehind, CoordinatorLeftBehindTest,
                         ::testing::Values(LeftBehindCase{"previous_ends_first", true},
                                           LeftBehindCase{"connection_ends_first", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvo::miner
