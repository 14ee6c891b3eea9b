// The benchmark's workers: the processor threads, and a device through the
// plug-in contract (launch sizes, the warm-up run, failures, the thread it lives on).
#include <gtest/gtest.h>

#include <future>

#include "bench/worker_runs.hpp"
#include "pow/batch.hpp"
#include "test_support.hpp"

namespace zelvo::bench {
namespace {

using test::benchmark_block;
using test::CheckingFactory;
using test::DeviceScript;
using test::reference_check;

// Both threads together must give the same check as one reference pass over nonces 0 to 8999, so a
// nonce lost or hashed twice where the range is split would show.
TEST(ProcessorRun, HashesTheRangeWithTheMiningVariant) {
    Tally tally;
    const WorkerResult r = run_processor(benchmark_block(), 9000, 2, tally);
    EXPECT_EQ(r.label, "cpu");
    EXPECT_EQ(r.variant, pow::batch_variant_name());
    EXPECT_EQ(r.threads, 2u);
    EXPECT_EQ(r.hashes, 9000u);
    EXPECT_GT(r.seconds, 0.0);
    ASSERT_TRUE(r.check);
    EXPECT_EQ(*r.check, reference_check(benchmark_block(), 0, 9000));
    EXPECT_EQ(tally.done.load(), 9000u);
    EXPECT_TRUE(tally.hashing.load());
}

TEST(DeviceChunk, IsATwentiethWithinItsBounds) {
    struct Case {
        std::uint64_t count, batch, expected;
    };
    // The order of the bounds matters: the batch size beats the 4096 floor. For 100'000 nonces and
    // batch 0, a twentieth is 5'000, yet the result is 1. In the last row the division leaves a
    // remainder, hence the + 1; rounding up by adding 19 before dividing would wrap around there.
    const Case cases[] = {
        {10'000'000, 4'194'304, 500'000},  // a twentieth
        {10'000'001, 4'194'304, 500'001},  // rounded up: never 21 launches
        {1'000'000, 32'768, 32'768},       // no more than a mining launch
        {20'000, 4'194'304, 4'096},        // no fewer than 4096 ...
        {2'048, 4'194'304, 2'048},         // ... unless the range is shorter
        {100'000, 0, 1},                   // a batch size of 0 counts as 1
        {~0ull, ~0ull, ~0ull / 20 + 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(device_chunk(c.count, c.batch), c.expected) << c.count << " nonces, batch " << c.batch;
}

// A twentieth of 10'007 rounds up to 501, the floor lifts that to 4096 and the batch size cuts it
// to 1000, so the range needs several launches and ends in a short one.
TEST(DeviceRun, WarmsUpThenCoversTheRangeOnceInLaunchesOfTheChunkSize) {
    auto script = std::make_shared<DeviceScript>();
    script->batch = 1000;
    CheckingFactory factory("#0 Checking Device", script);
    Tally tally;
    const WorkerResult r = run_device(factory, benchmark_block(), 10'007, tally);

    EXPECT_EQ(r.label, "#0 Checking Device");
    EXPECT_EQ(r.variant, "Checking Device");
    EXPECT_EQ(r.threads, 0u);
    EXPECT_EQ(r.failure, "");
    ASSERT_TRUE(r.check);
    EXPECT_EQ(*r.check, reference_check(benchmark_block(), 0, 10'007));
    // The warm-up nonce is left out of the count: 10'007, not 10'008.
    EXPECT_EQ(r.hashes, 10'007u);
    EXPECT_EQ(tally.done.load(), 10'007u);

    ASSERT_FALSE(script->calls.empty());
    EXPECT_EQ(script->calls.front(), (std::pair<std::uint64_t, std::uint64_t>{0, 1})) << "the warm-up run";
    // The range starts at 0 again although the warm-up already hashed nonce 0; its result must not
    // stand in for part of the measured work.
    std::uint64_t next = 0;
    for (std::size_t i = 1; i < script->calls.size(); ++i) {
        const auto [base, count] = script->calls[i];
        EXPECT_EQ(base, next) << "call " << i;
        // An empty launch would leave next where it is and so slip past the comparison of bases.
        EXPECT_GE(count, 1u);
        EXPECT_LE(count, 1000u) << "call " << i << " is larger than a mining launch";
        next = base + count;
    }
    EXPECT_EQ(next, 10'007u);
}

// The script is shared, so it outlives the worker and the factory and can still tell which thread
// destroyed them. get() waits for the thread, which makes the reads below it free of races.
TEST(DeviceRun, LivesAndDiesOnTheThreadThatRunsIt) {
    auto script = std::make_shared<DeviceScript>();
    auto factory = std::make_unique<CheckingFactory>("#0 Checking Device", script);
    std::thread::id runner;
    std::async(std::launch::async, [&] {
        runner = std::this_thread::get_id();
        Tally tally;
        // Moving the factory into a local destroys it at the end of the lambda, on the runner's
        // thread. Left in the outer pointer, it would die on the test's thread.
        auto owned = std::move(factory);
        return run_device(*owned, benchmark_block(), 100, tally);
    }).get();
    EXPECT_EQ(script->built_on, runner);
    EXPECT_EQ(script->destroyed_on, runner);
    EXPECT_EQ(script->factory_destroyed_on, runner);
}

TEST(DeviceRun, FailuresAreResultsWithTheirReason) {
    struct Case {
        const char* name;
        void (*set)(DeviceScript&);
        std::string failure;
        bool hashing;  // the progress bar appeared
    };
    // Calls are numbered from 0 and the warm-up is call 0, so calls 2 and 3 fall inside the
    // measured range. The progress bar may appear only once the warm-up has passed, hence false in
    // the first three rows.
    const Case cases[] = {
        {"no benchmark support", [](DeviceScript& s) { s.has_check = false; }, "no benchmark support", false},
        {"create_worker throws", [](DeviceScript& s) { s.refuse_create = true; }, "no such device", false},
        {"the warm-up fails", [](DeviceScript& s) { s.fail_call = 0; }, "launch failed", false},
        {"a later launch fails", [](DeviceScript& s) { s.fail_call = 3; }, "launch failed", true},
        {"a launch throws", [](DeviceScript& s) { s.throw_call = 2; }, "device lost", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto script = std::make_shared<DeviceScript>();
        script->batch = 1000;
        c.set(*script);
        CheckingFactory factory("#1 Checking Device", script);
        Tally tally;
        const WorkerResult r = run_device(factory, benchmark_block(), 10'000, tally);
        EXPECT_EQ(r.label, "#1 Checking Device");
        EXPECT_FALSE(r.check);
        EXPECT_EQ(r.failure, c.failure);
        EXPECT_EQ(tally.hashing.load(), c.hashing);
        // A failed run may report the hashes it managed, but not the full range.
        EXPECT_LT(r.hashes, 10'000u);
    }
}

}  // namespace
}  // namespace zelvo::bench
