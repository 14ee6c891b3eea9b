// The one-slot broadcast between the coordinator and the mining threads.
#include "miner/block_channel.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "miner_test_support.hpp"

namespace zelvo::miner {
namespace {

using namespace test;

// One real block state; commands differ by the job they carry.
class BlockChannelTest : public ::testing::Test {
protected:
    // Built once for a whole suite and shared by its tests, so nothing may change it in place;
    // mine() works on copies.
    static void SetUpTestSuite() { base_ = new work::Block(make_block(make_job("base", easiest_target()))); }
    static void TearDownTestSuite() { delete base_; }

    // The block's job is shared and const, so copying the block alone would still point at the
    // base's job. The job is copied too, given the new id and put behind a pointer of its own.
    static Mine mine(const std::string& job_id) {
        work::Block block = *base_;
        auto job = *block.job;
        job.job_id = job_id;
        block.job = std::make_shared<const work::MiningJob>(std::move(job));
        return Mine{std::move(block)};
    }
    // Any other observation gives a text that matches no job id used here, so a wrong kind of look
    // fails the comparison instead of throwing.
    static std::string job_of(const Observation& seen) {
        if (auto* m = std::get_if<Mine>(&seen)) return m->block.job->job_id;
        return "<not Mine>";
    }

    static work::Block* base_;
};
work::Block* BlockChannelTest::base_ = nullptr;

TEST_F(BlockChannelTest, PublishingWithoutAReceiverFailsAndLeavesTheSlot) {
    auto [sender, receiver] = make_block_channel();
    ASSERT_TRUE(sender.publish(mine("a")).ok());
    {
        // Takes over the only receiving end, so leaving this scope brings the count to zero.
        BlockReceiver gone = std::move(receiver);
    }
    EXPECT_EQ(sender.receiver_count(), 0u);
    EXPECT_FALSE(sender.publish(mine("b")).ok());
    EXPECT_FALSE(sender.publish(Stop{}).ok());

    // Subscribing through the sender works with no receiver left, and the command still in the
    // slot counts as new to the late one. Getting "a" proves that neither refused publication
    // overwrote it.
    BlockReceiver late = sender.subscribe();
    EXPECT_EQ(job_of(late.check()), "a");
}

TEST_F(BlockChannelTest, ReceiverCountFollowsTheReceivingEnds) {
    auto [sender, receiver] = make_block_channel();
    EXPECT_EQ(sender.receiver_count(), 1u);
    {
        BlockReceiver second = receiver.subscribe();
        // A move hands over the place without adding one: the original and the moved end make 2,
        // not 3.
        BlockReceiver moved = std::move(second);
        EXPECT_EQ(sender.receiver_count(), 2u);
    }
    EXPECT_EQ(sender.receiver_count(), 1u);
}

TEST_F(BlockChannelTest, ABusyReceiverSeesOnlyTheLatestCommand) {
    auto [sender, receiver] = make_block_channel();
    BlockReceiver waiter = receiver.subscribe();
    EXPECT_TRUE(std::holds_alternative<Unchanged>(receiver.check()));

    ASSERT_TRUE(sender.publish(mine("first")).ok());
    ASSERT_TRUE(sender.publish(mine("second")).ok());

    // "second" replaced "first" in the slot before anyone looked. Taking it marks it seen for this
    // receiver only, so the waiter below still gets it.
    EXPECT_EQ(job_of(receiver.check()), "second");
    EXPECT_TRUE(std::holds_alternative<Unchanged>(receiver.check()));
    EXPECT_EQ(job_of(waiter.wait_for_change()), "second");
}

TEST_F(BlockChannelTest, ClosedWinsOverAnUnseenCommandButStopStaysReadable) {
    auto [sender, receiver] = make_block_channel();
    BlockReceiver other = receiver.subscribe();
    ASSERT_TRUE(sender.publish(mine("a")).ok());
    EXPECT_FALSE(receiver.stopped());
    ASSERT_TRUE(sender.publish(Stop{}).ok());
    EXPECT_TRUE(receiver.stopped());
    { BlockSender dropped = std::move(sender); }
    // The receiver took neither "a" nor Stop, yet both ways of looking report the close. Only
    // stopped() still tells an ordered stop from a lost channel.
    EXPECT_TRUE(std::holds_alternative<Closed>(receiver.check()));
    EXPECT_TRUE(std::holds_alternative<Closed>(receiver.wait_for_change()));
    EXPECT_TRUE(other.stopped());
}

// A waiter with nothing new stays blocked until a publication or the close.
struct WakeCase {
    const char* name;
    bool by_publication;
};

// A suite of its own, so the base block is built again for it after the other suite's teardown or
// before its setup.
class BlockChannelWakeTest : public BlockChannelTest, public ::testing::WithParamInterface<WakeCase> {};

TEST_P(BlockChannelWakeTest, AWaiterStaysBlockedUntilWoken) {
    auto [sender, receiver] = make_block_channel();
    // Held by pointer so that the close case can destroy the sender in mid-test.
    auto owned_sender = std::make_unique<BlockSender>(std::move(sender));
    std::atomic<bool> returned{false};
    auto seen = std::async(std::launch::async, [&receiver, &returned] {
        Observation result = receiver.wait_for_change();
        returned = true;
        return result;
    });

    // Waits until the receiver is really blocked; otherwise a false flag could just mean that its
    // thread had not started.
    ASSERT_TRUE(eventually([&] { return owned_sender->waiting_receivers() == 1; }));
    EXPECT_FALSE(returned.load()) << "the initial Pause counts as nothing new";

    if (GetParam().by_publication) {
        ASSERT_TRUE(owned_sender->publish(mine("woken")).ok());
    } else {
        owned_sender.reset();
    }
    ASSERT_EQ(seen.wait_for(10s), std::future_status::ready);
    Observation result = seen.get();
    if (GetParam().by_publication) {
        EXPECT_EQ(job_of(result), "woken");
    } else {
        EXPECT_TRUE(std::holds_alternative<Closed>(result));
    }
}

INSTANTIATE_TEST_SUITE_P(Wake, BlockChannelWakeTest,
                         ::testing::Values(WakeCase{"publication", true}, WakeCase{"close", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Publishers and receivers at once (run under ThreadSanitizer): no receiver ever
// sees an older command of a publisher after a newer one, and every receiver
// sees the final Stop.
TEST_F(BlockChannelTest, ConcurrentPublishersAndReceivers) {
    auto [sender, receiver] = make_block_channel();
    constexpr int kPublishers = 2;
    constexpr int kReceivers = 4;
    constexpr int kPerPublisher = 300;

    std::vector<std::thread> receivers;
    std::atomic<int> stopped{0};
    std::atomic<int> out_of_order{0};
    for (int r = 0; r < kReceivers; ++r) {
        // The capture subscribes on the test's thread, before any publisher starts, so no receiver
        // can join too late for a command.
        receivers.emplace_back([&stopped, &out_of_order, own = receiver.subscribe(), r]() mutable {
            std::vector<int> last(kPublishers, -1);
            // Even-numbered receivers always wait; odd ones wait on looks 0, 3, 6 and so on, and
            // poll on the two between.
            for (std::uint64_t looks = 0;; ++looks) {
                // Alternate the two ways of looking, as the miners do.
                Observation seen = (r % 2 == 0 || looks % 3 == 0) ? own.wait_for_change() : own.check();
                if (std::holds_alternative<Stop>(seen) || std::holds_alternative<Closed>(seen)) {
                    // Closed ends the loop uncounted, so the final total proves that each receiver
                    // saw Stop itself.
                    if (std::holds_alternative<Stop>(seen)) ++stopped;
                    return;
                }
                if (auto* m = std::get_if<Mine>(&seen)) {
                    const std::string& id = m->block.job->job_id;
                    // An id such as "1:42" gives publisher 1 and sequence 42. One digit is read
                    // for the publisher, so kPublishers must not exceed 10.
                    const int publisher = id[0] - '0';
                    const int sequence = std::stoi(id.substr(2));
                    // Gaps are expected, since the slot keeps only the latest command: 5 after 3
                    // passes, 3 after 5 counts. Order is tracked per publisher because the two
                    // interleave freely.
                    if (sequence < last[publisher]) ++out_of_order;
                    last[publisher] = sequence;
                }
            }
        });
    }
    // Prepared before the publishers start, so that their threads do nothing but publish, each
    // from its own list.
    std::vector<Mine> commands[kPublishers];
    for (int p = 0; p < kPublishers; ++p)
        for (int i = 0; i < kPerPublisher; ++i) commands[p].push_back(mine(std::to_string(p) + ":" + std::to_string(i)));

    std::vector<std::thread> publishers;
    for (int p = 0; p < kPublishers; ++p) {
        publishers.emplace_back([&sender, &commands, p] {
            for (auto& command : commands[p]) ASSERT_TRUE(sender.publish(std::move(command)).ok());
        });
    }
    // Stop must come after the last job: a job published later would replace it in the slot, and a
    // receiver that missed it would wait on forever.
    for (auto& t : publishers) t.join();
    ASSERT_TRUE(sender.publish(Stop{}).ok());
    for (auto& t : receivers) t.join();

    EXPECT_EQ(out_of_order.load(), 0);
    EXPECT_EQ(stopped.load(), kReceivers);
}

}  // namespace
}  // namespace zelvo::miner
