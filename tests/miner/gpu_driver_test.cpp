// Device driver threads with a scripted worker: what reaches the device, what is
// checked, counted and sent, and how the thread ends.
#include "miner/gpu_driver.hpp"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "miner/self_check.hpp"
#include "miner/worker_thread.hpp"
#include "miner_test_support.hpp"
#include "scripted_worker.hpp"

namespace zelvo::miner {
namespace {

using namespace test;

class GpuDriverTest : public ::testing::Test {
protected:
    GpuDriverTest() {
        auto [sender, receiver] = make_block_channel();
        sender_.emplace(std::move(sender));
        receiver_.emplace(std::move(receiver));
    }
    ~GpuDriverTest() override {
        // The script's hang flag is cleared before the join, which waits up to ten seconds. After
        // a test has called join, thread_ is empty and nothing else happens here.
        script_->hang = false;
        if (sender_ && thread_) (void)sender_->publish(Stop{});
        if (thread_) (void)thread_->join_within(10s);
    }

    // `shares`: another share channel than the collector's.
    void start(bool fails = false, std::optional<work::ShareSender> shares = std::nullopt) {
        thread_.emplace(WorkerThread::spawn(GpuDriver(std::make_unique<ScriptedFactory>("#0 gpu", script_, fails),
                                                      std::move(*receiver_), shares ? *shares : shares_.sender(),
                                                      hash_counter_, state_, nullptr, stop_.get_token())));
        receiver_.reset();
    }
    void publish(const work::Block& block) { ASSERT_TRUE(sender_->publish(Mine{block}).ok()); }
    bool runs_reach(std::size_t count) {
        return eventually([&] { return script_->run_count() >= count; });
    }
    ThreadOutcome join(bool stop_first) {
        if (stop_first) {
            EXPECT_TRUE(sender_->publish(Stop{}).ok());
        }
        auto outcome = thread_->join_within(10s);
        thread_.reset();
        EXPECT_TRUE(outcome.has_value()) << "the driver thread did not end";
        return outcome.value_or(ThreadOutcome{});
    }

    LogCapture logs_;
    ShareCollector shares_;
    HashCounter hash_counter_ = make_hash_counter();
    status::DeviceStatePtr state_ = std::make_shared<status::DeviceState>();
    std::stop_source stop_;
    std::shared_ptr<WorkerScript> script_ = std::make_shared<WorkerScript>();
    std::optional<BlockSender> sender_;
    std::optional<BlockReceiver> receiver_;
    std::optional<WorkerThread> thread_;
};

// A nonce the device reports on the third run, judged again on the processor.
struct ReportCase {
    const char* name;
    std::uint64_t nonce;
    bool impossible_target;  // a target of zero: no real nonce meets it
    bool share;
    bool thread_ends;  // ends by itself (wrong result) rather than at Stop
};

class GpuDriverReportTest : public GpuDriverTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(GpuDriverReportTest, AReportedNonceIsCheckedOnTheProcessor) {
    const ReportCase& c = GetParam();
    const pow::Uint256 target = c.impossible_target ? pow::Uint256{} : easiest_target();
    const work::Block block = make_block(make_job("g", target));
    // Runs are numbered from zero, so the nonce comes with the third run and the others report 0.
    // The plan's fields are the wait error, the read error and then the nonce.
    script_->plan = [nonce = c.nonce](std::size_t run) { return RunPlan{{}, {}, run == 2 ? nonce : 0}; };

    start();
    publish(block);
    if (c.share) {
        ASSERT_TRUE(shares_.wait_for(1));
    }
    if (!c.thread_ends) {
        // Five runs show that the thread carried on past run 2, the one with the report.
        ASSERT_TRUE(runs_reach(5));
    }
    const ThreadOutcome outcome = join(!c.thread_ends);
    // Even a wrong result is a normal end, not a failed one; the warning is what tells them apart.
    EXPECT_EQ(outcome.kind, ThreadOutcome::Kind::Normal);
    EXPECT_FALSE(script_->worker_alive) << "the worker outlived its thread";

    const auto shares = shares_.shares();
    // The expected text is built from the processor's own hash of the nonce, the value the driver
    // must have judged by.
    const std::string warning = wrong_result_message(c.nonce, block.state.calculate_pow(c.nonce), target);
    if (c.share) {
        ASSERT_EQ(shares.size(), 1u);
        EXPECT_EQ(shares[0].nonce, c.nonce);
        EXPECT_EQ(shares[0].job_id, "g");
        EXPECT_TRUE(logs_.has("INFO", "zelvo_miner::pow", "Found a share!"));
    } else {
        EXPECT_TRUE(shares.empty());
    }
    if (c.thread_ends) {
        EXPECT_EQ(logs_.count("WARN", "zelvo_miner::miner", warning), 1u) << logs_.text();
        // Runs 0 and 1 counted; the wrong run counts for nothing.
        EXPECT_EQ(script_->run_count(), 3u);
        EXPECT_EQ(hash_counter_->load(), 2 * script_->batch);
    } else {
        EXPECT_FALSE(logs_.contains("Something is wrong in GPU results!"));
        // A run that finds a share counts its full batch like the others, and so does the last one
        // before Stop.
        EXPECT_EQ(hash_counter_->load(), script_->run_count() * script_->batch);
    }
    EXPECT_TRUE(logs_.has("INFO", "zelvo_miner::miner", "Spawned Thread for GPU Scripted GPU"));
}

INSTANTIATE_TEST_SUITE_P(
    Reports, GpuDriverReportTest,
    ::testing::Values(ReportCase{"meets_target", 12345, false, true, false},
                      ReportCase{"above_target", 12345, true, false, true},
                      // 0 reads as "nothing found" and is never checked.
                      ReportCase{"zero_is_nothing", 0, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GpuDriverMessage, WrongResultWarningLayout) {
    pow::Uint256 value{{1, 2, 3, 4}};
    pow::Uint256 target{{0, 0, 0, 0xffff}};
    EXPECT_EQ(wrong_result_message(99, value, target),
              "Something is wrong in GPU results! Got nonce 99, with hash real [1, 2, 3, 4]  (target: 65535*2^196)");
}

TEST_F(GpuDriverTest, AFailedWaitCountsNothingAndRetriesTheSameBlock) {
    script_->plan = [](std::size_t run) {
        return run < 2 ? RunPlan{"device busy", {}, 0} : RunPlan{};
    };
    const work::Block block = make_block(make_job("w", easiest_target()));
    start();
    publish(block);
    // Two failed waits and at least two good runs.
    ASSERT_TRUE(runs_reach(4));
    EXPECT_EQ(join(true).kind, ThreadOutcome::Kind::Normal);

    const auto runs = script_->runs();
    EXPECT_EQ(logs_.count("WARN", "zelvo_miner::miner", "GPU run ignored: device busy"), 2u);
    EXPECT_FALSE(runs[0].results_read);
    EXPECT_FALSE(runs[1].results_read);
    for (const auto& run : runs) EXPECT_EQ(run.header, block.state.hash_header) << "a retry changed the block";
    // Only the two failed runs are left out: five runs in all must give three batches.
    EXPECT_EQ(hash_counter_->load(), (runs.size() - 2) * script_->batch);
}

// Stop has to be noticed on the retry path too; a loop that looked at the channel only after a
// good run would never end here.
TEST_F(GpuDriverTest, ADeviceThatAlwaysFailsStillStops) {
    script_->plan = [](std::size_t) { return RunPlan{"lost", {}, 0}; };
    start();
    publish(make_block(make_job("f", easiest_target())));
    ASSERT_TRUE(runs_reach(3));
    EXPECT_EQ(join(true).kind, ThreadOutcome::Kind::Normal);
    EXPECT_EQ(hash_counter_->load(), 0u);
}

TEST_F(GpuDriverTest, AFailedReadEndsTheThreadWithThatError) {
    // Run 0 succeeds and is counted, then run 1 fails while its results are read. Unlike a failed
    // wait this is not retried, so the counter stays at one batch.
    script_->plan = [](std::size_t run) { return run == 1 ? RunPlan{{}, "device lost", 0} : RunPlan{}; };
    start();
    publish(make_block(make_job("r", easiest_target())));
    const ThreadOutcome outcome = join(false);
    EXPECT_EQ(outcome.kind, ThreadOutcome::Kind::Failed);
    EXPECT_EQ(outcome.error.display(), "device lost");
    EXPECT_TRUE(logs_.has("ERROR", "zelvo_miner::miner", "Scripted GPU: GPU thread crashed: device lost"));
    EXPECT_EQ(hash_counter_->load(), script_->batch);
    EXPECT_FALSE(script_->worker_alive);
}

// A worker that throws ends the thread abnormally; the reason is logged at error
// level as the thread ends, not only when the coordinator collects it.
struct CrashCase {
    const char* name;
    bool create_fails;
    std::optional<std::string> launch_error;
    const char* error_line;
    // Whether the "Spawned Thread" line is expected; a worker that could not be built must not
    // announce itself.
    bool spawned;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CrashCase. Without it a failing case is printed as raw bytes.
void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }

class GpuDriverCrashTest : public GpuDriverTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(GpuDriverCrashTest, TheReasonIsLoggedAtErrorLevel) {
    const CrashCase& c = GetParam();
    // Capturing by reference is sound because GoogleTest keeps the parameter alive longer than the
    // fixture, whose destructor joins the thread. The fourth plan field is the launch error, empty
    // in the case where creation fails.
    script_->plan = [&c](std::size_t run) { return run == 1 ? RunPlan{{}, {}, 0, c.launch_error} : RunPlan{}; };
    start(c.create_fails);
    // With no worker the thread ends without needing a block, and its receiving end may be gone
    // before a publish could succeed.
    if (!c.create_fails) publish(make_block(make_job("x", pow::Uint256{})));
    const ThreadOutcome outcome = join(false);
    // An exception gives Crashed, whereas an error from reading results gives Failed.
    EXPECT_EQ(outcome.kind, ThreadOutcome::Kind::Crashed);
    EXPECT_EQ(logs_.count("ERROR", "zelvo_miner::miner", c.error_line), 1u) << logs_.text();
    EXPECT_EQ(logs_.contains("Spawned Thread for GPU"), c.spawned);
    EXPECT_FALSE(script_->worker_alive);
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, GpuDriverCrashTest,
    ::testing::Values(CrashCase{"create_worker_throws", true, std::nullopt,
                                "Failed building the worker for GPU #0 gpu: no such device", false},
                      CrashCase{"launch_throws", false, "launch failed",
                                "Scripted GPU: GPU thread crashed: launch failed", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GpuDriverTest, NewNonceLimitsReachTheDeviceWithTheFirstRunOnTheNewBlock) {
    // The two blocks differ in both mask and fixed bits, 32 free bits against 16, so a limit
    // carried over from the old block would show.
    const work::Block a = make_block(make_job("a", easiest_target(), 0xffffffff, 0xa1b2c3d4ull << 32));
    const work::Block b = make_block(make_job("b", easiest_target(), 0xffff, 0x77ull << 16, 2));
    start();
    publish(a);
    ASSERT_TRUE(runs_reach(2));
    publish(b);
    ASSERT_TRUE(eventually([&] { return script_->runs().back().header == b.state.hash_header; }));
    // Counted once the new block has been seen, so two more runs give the loop below several runs
    // on it to check.
    const std::size_t seen = script_->run_count();
    ASSERT_TRUE(runs_reach(seen + 2));
    join(true);

    bool in_b = false;
    for (const auto& run : script_->runs()) {
        // Once set, this stays set: a later run with the old header would then fail the
        // comparison.
        in_b = in_b || run.header == b.state.hash_header;
        const pow::BlockState& expected = in_b ? b.state : a.state;
        ASSERT_EQ(run.header, expected.hash_header);
        ASSERT_EQ(run.nonce_mask, expected.nonce_mask);
        ASSERT_EQ(run.nonce_fixed, expected.nonce_fixed);
        ASSERT_EQ(run.target, expected.target.limbs);
    }
    // Without this, a list holding only runs on the old block would pass the loop.
    EXPECT_TRUE(in_b);
}

// The channel closing, as the driver sees it: while waiting a normal end with an
// information line, after a run the error ChannelClosed.
struct CloseCase {
    const char* name;
    bool mining;
    ThreadOutcome::Kind kind;
    const char* level;
};

class GpuDriverCloseTest : public GpuDriverTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(GpuDriverCloseTest, ClosedChannel) {
    start();
    if (GetParam().mining) {
        publish(make_block(make_job("c", easiest_target())));
        // After one run the thread is past its wait for a first block, so it meets the closing as
        // a miner.
        ASSERT_TRUE(runs_reach(1));
    } else {
        // The spawn line shows the worker is built, so the closing is not met during set-up.
        ASSERT_TRUE(logs_.wait_for("INFO", "zelvo_miner::miner", "Spawned Thread for GPU Scripted GPU"));
    }
    // Dropping the sending end closes the channel. It also leaves the destructor nothing to
    // publish on.
    sender_.reset();
    const ThreadOutcome outcome = join(false);
    EXPECT_EQ(outcome.kind, GetParam().kind);
    EXPECT_EQ(logs_.count(GetParam().level, "zelvo_miner::miner", "Scripted GPU: GPU thread crashed: Channel is closed"),
              1u);
}

INSTANTIATE_TEST_SUITE_P(Close, GpuDriverCloseTest,
                         ::testing::Values(CloseCase{"while_waiting", false, ThreadOutcome::Kind::Normal, "INFO"},
                                           CloseCase{"after_a_run", true, ThreadOutcome::Kind::Failed, "ERROR"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Nonces of the job below that meet the half target (first) and that do not
// (second): found by hashing on the processor.
std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>> split_nonces(const pow::BlockState& state,
                                                                               const pow::Uint256& target,
                                                                               std::size_t each) {
    std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>> out;
    for (std::uint64_t nonce = 1; out.first.size() < each || out.second.size() < each; ++nonce) {
        auto& side = pow::Uint256::meets(state.calculate_pow(nonce), target) ? out.first : out.second;
        if (side.size() < each) side.push_back(nonce);
    }
    return out;
}

const pow::Uint256 kHalf{{0, 0, 0, std::uint64_t{1} << 63}};

TEST_F(GpuDriverTest, EveryNonceOfARunIsCheckedAndSentAndWinnersBeyondTheRoomAreCounted) {
    const work::Block block = make_block(make_job("m", kHalf));
    const auto [good, bad] = split_nonces(block.state, kHalf, 3);
    // Run 1 reports three good nonces (a 0 among them is no result) and three more
    // that found no room.
    script_->plan = [good = good](std::size_t run) {
        RunPlan plan;
        if (run == 1) {
            plan.result = good[0];
            plan.more = {0, good[1], good[2]};
            plan.beyond_room = 3;
        }
        return plan;
    };
    start();
    publish(block);
    ASSERT_TRUE(shares_.wait_for(3));
    ASSERT_TRUE(runs_reach(4));
    EXPECT_EQ(join(true).kind, ThreadOutcome::Kind::Normal);

    std::vector<std::uint64_t> sent;
    for (const auto& share : shares_.shares()) sent.push_back(share.nonce);
    EXPECT_EQ(sent, good);
    EXPECT_EQ(logs_.count("INFO", "zelvo_miner::pow", "Found a share!"), 3u);
    EXPECT_EQ(
        logs_.count("WARN", "zelvo_miner::miner", "Device #0 gpu: 3 shares beyond the result buffer in one launch"), 1u)
        << logs_.text();
    EXPECT_EQ(state_->shares_beyond_buffer.load(), 3u);
    EXPECT_EQ(state_->hardware_errors.load(), 0u);
    EXPECT_EQ(hash_counter_->load(), script_->run_count() * script_->batch);
}

TEST_F(GpuDriverTest, WrongNoncesAreHardwareErrorsAndTheGoodOnesOfTheRunAreStillSent) {
    const work::Block block = make_block(make_job("h", kHalf));
    const auto [good, bad] = split_nonces(block.state, kHalf, 2);
    script_->plan = [good = good, bad = bad](std::size_t run) {
        RunPlan plan;
        if (run == 1) {
            plan.result = good[0];
            plan.more = {bad[0], good[1], bad[1]};
        }
        return plan;
    };
    start();
    publish(block);
    const ThreadOutcome outcome = join(false);  // the device stops by itself
    EXPECT_EQ(outcome.kind, ThreadOutcome::Kind::Normal);
    // The thread may end before the collector has taken the last share from the channel.
    EXPECT_TRUE(shares_.wait_for(2));
    EXPECT_EQ(shares_.shares().size(), 2u);
    EXPECT_EQ(state_->hardware_errors.load(), 2u);
    EXPECT_EQ(logs_.count("WARN", "zelvo_miner::miner",
                          wrong_result_message(bad[0], block.state.calculate_pow(bad[0]), kHalf)),
              1u);
    EXPECT_FALSE(logs_.contains(std::to_string(bad[1]) + ", with hash real")) << "one warning per run";
    EXPECT_EQ(script_->run_count(), 2u);
    EXPECT_EQ(hash_counter_->load(), script_->batch) << "the run with wrong nonces counts for nothing";
}

TEST_F(GpuDriverTest, AShareThatCannotBeHandedOnIsGivenUpWhenTheMinerStops) {
    // A share channel nobody takes from: the second share blocks, as it does when
    // the session's task does not run while the connection's miner shuts down.
    asio::io_context idle;
    auto [full, unread] = work::make_channel<work::FoundShare>(idle.get_executor(), 1);
    script_->plan = [](std::size_t run) {
        RunPlan plan;
        plan.result = 100 + run;
        plan.more = {200 + run};
        return plan;
    };
    start(false, full);
    publish(make_block(make_job("s", easiest_target())));
    ASSERT_TRUE(logs_.wait_for("INFO", "zelvo_miner::pow", "Found a share!"));
    ASSERT_TRUE(eventually([&] { return script_->run_count() == 1; }));
    stop_.request_stop();
    EXPECT_EQ(join(true).kind, ThreadOutcome::Kind::Normal);
    EXPECT_EQ(logs_.count("ERROR", "zelvo_miner::miner",
                          "Failed submitting block: (the miner stopped before the pool took it)"),
              1u)
        << logs_.text();
    EXPECT_EQ(script_->run_count(), 1u);
}

// The self-check before the first job: its verdict, whether the device mines,
// and what the log says.
struct CheckCase {
    const char* name;
    CheckPlan plan;
    status::SelfCheck verdict;
    int generic_builds;
    std::vector<std::pair<const char*, std::string>> lines;  // level, message
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

std::string check_hex(bool wrong) {
    pow::Uint256 value = self_check_reference();
    if (wrong) value.limbs[0] ^= 1;
    return value.to_hex();
}

class GpuDriverSelfCheckTest : public GpuDriverTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(GpuDriverSelfCheckTest, TheDeviceMinesOnlyWithABuildThatAgreesWithTheProcessor) {
    const CheckCase& c = GetParam();
    script_->check = c.plan;
    const work::Block block = make_block(make_job("c", easiest_target()));
    start();
    publish(block);
    const bool mines = c.verdict != status::SelfCheck::failed;
    if (mines) {
        ASSERT_TRUE(runs_reach(2));
    } else {
        ASSERT_TRUE(eventually([&] { return state_->self_check.load() == c.verdict; }));
        // Given up at once, not kept until the connection ends.
        ASSERT_TRUE(eventually([&] { return !script_->worker_alive; }));
    }
    EXPECT_EQ(join(true).kind, ThreadOutcome::Kind::Normal);
    EXPECT_EQ(state_->self_check.load(), c.verdict);
    EXPECT_EQ(script_->generic_builds.load(), c.generic_builds);
    if (!mines) {
        EXPECT_EQ(script_->run_count(), 0u) << "a device proved wrong never runs";
        EXPECT_EQ(hash_counter_->load(), 0u);
    }
    for (const auto& [level, message] : c.lines) {
        EXPECT_EQ(logs_.count(level, "zelvo_miner::miner", message), 1u) << message << "\n" << logs_.text();
    }
}

const std::string kAgainst = " against " + check_hex(false);

INSTANTIATE_TEST_SUITE_P(
    Checks, GpuDriverSelfCheckTest,
    ::testing::Values(CheckCase{"right", CheckPlan::right, status::SelfCheck::passed, 0, {}},
                      CheckCase{
                          "wrong_until_generic",
                          CheckPlan::wrong_own,
                          status::SelfCheck::passed_generic,
                          1,
                          {{"ERROR", "Device #0 gpu: the scripted build fails the self-check (check value " +
                                         check_hex(true) + kAgainst + "); building it without the vendor paths"},
                           {"WARN", "Device #0 gpu: the generic build agrees with the processor; mining with it"}}},
                      CheckCase{"always_wrong",
                                CheckPlan::always_wrong,
                                status::SelfCheck::failed,
                                1,
                                {{"ERROR", "Device #0 gpu: its kernel computes wrong hashes (check value " +
                                               check_hex(true) + kAgainst + "); not mining on it"}}},
                      CheckCase{"no_generic_build",
                                CheckPlan::no_generic,
                                status::SelfCheck::failed,
                                1,
                                {{"ERROR", "Device #0 gpu: no generic build: no such build"},
                                 {"ERROR", "Device #0 gpu: its kernel computes wrong hashes (check value " +
                                               check_hex(true) + kAgainst + "); not mining on it"}}},
                      CheckCase{"no_check",
                                CheckPlan::none,
                                status::SelfCheck::unavailable,
                                0,
                                {{"WARN", "Device #0 gpu: its plug-in cannot run the self-check; mining without it"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GpuDriverTest, TheSelfCheckPassesOnTheProcessorsValuesInChecksOfAtMostABatch) {
    start();
    publish(make_block(make_job("p", easiest_target())));
    ASSERT_TRUE(runs_reach(1));
    join(true);
    // 4096 nonces in checks of the scripted batch (1000).
    EXPECT_EQ(script_->check_calls.load(), 5);
    EXPECT_TRUE(logs_.contains("INFO  zelvo_miner::miner] Device #0 gpu: self-check passed (4096 nonces, "));
}

// A later connection's worker for the same device, with the verdict of the
// earlier one.
struct MemoryCase {
    const char* name;
    status::SelfCheck before;
    bool built;
    int check_calls;
    int generic_builds;
    bool mines;
};

class GpuDriverCheckMemoryTest : public GpuDriverTest, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(GpuDriverCheckMemoryTest, AVerdictOfTheProcessHoldsForTheDevicesNextWorker) {
    const MemoryCase& c = GetParam();
    state_->self_check = c.before;
    script_->check = CheckPlan::wrong_own;  // what the device's own build does
    start();
    publish(make_block(make_job("n", easiest_target())));
    if (c.mines) {
        ASSERT_TRUE(runs_reach(1));
    } else {
        ASSERT_TRUE(logs_.wait_for("WARN", "zelvo_miner::miner",
                                   "Device #0 gpu: not mining on it: its kernel failed the self-check"));
    }
    join(true);
    EXPECT_EQ(script_->workers_built.load(), c.built ? 1 : 0);
    EXPECT_EQ(script_->check_calls.load(), c.check_calls);
    EXPECT_EQ(script_->generic_builds.load(), c.generic_builds);
    EXPECT_EQ(state_->self_check.load(), c.before);
    EXPECT_EQ(script_->run_count() > 0, c.mines);
}

INSTANTIATE_TEST_SUITE_P(
    Memory, GpuDriverCheckMemoryTest,
    ::testing::Values(MemoryCase{"passed_not_checked_again", status::SelfCheck::passed, true, 0, 0, true},
                      MemoryCase{"generic_again_and_checked", status::SelfCheck::passed_generic, true, 5, 1, true},
                      MemoryCase{"failed_not_built", status::SelfCheck::failed, false, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvo::miner
