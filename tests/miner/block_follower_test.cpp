// How a mining thread follows the block channel, driven step by step on one
// thread: every way a look can end, and what each way logs.
#include "miner/block_follower.hpp"

#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "miner_test_support.hpp"

namespace zelvo::miner {
namespace {

using namespace test;
using Step = BlockFollower::Step;

TEST(BlockFollower, NewBlocksAndNothingNew) {
    auto [sender, receiver] = make_block_channel();
    BlockFollower follow(std::move(receiver), "CPU thread crashed");
    ASSERT_TRUE(sender.publish(Mine{make_block(make_job("a", easiest_target()))}).ok());
    ASSERT_EQ(follow.wait(), Step::New);
    EXPECT_EQ(follow.block().job->job_id, "a");
    EXPECT_EQ(follow.check(), Step::Same);
    ASSERT_TRUE(sender.publish(Mine{make_block(make_job("b", easiest_target(), kAllOnes, 0, 2))}).ok());
    ASSERT_EQ(follow.check(), Step::New);
    EXPECT_EQ(follow.block().job->job_id, "b");
}

// How a thread ends: told to stop, or the channel closing under it, while it waits
// for a block or while it mines one.
struct EndCase {
    const char* name;
    bool mining;     // a block was taken before the end
    bool stop;       // Stop was published
    bool close;      // then the channel closed before the thread looked
    const char* level;  // of "CPU thread crashed: Channel is closed", or "" for none
    bool fails;         // the outcome is "Channel is closed"
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class BlockFollowerEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(BlockFollowerEndTest, EndsAndReportsAsItShould) {
    const EndCase& c = GetParam();
    LogCapture logs;
    auto [sender, receiver] = make_block_channel();
    std::optional<BlockSender> owned(std::move(sender));
    BlockFollower follow(std::move(receiver), "CPU thread crashed");
    if (c.mining) {
        ASSERT_TRUE(owned->publish(Mine{make_block(make_job("a", easiest_target()))}).ok());
        ASSERT_EQ(follow.wait(), Step::New);
    }
    if (c.stop) {
        ASSERT_TRUE(owned->publish(Stop{}).ok());
    }
    if (c.close) owned.reset();

    EXPECT_EQ(c.mining ? follow.check() : follow.wait(), Step::End);
    const Result<void> outcome = follow.outcome();
    EXPECT_EQ(!outcome.ok(), c.fails);
    if (!outcome.ok()) {
        EXPECT_EQ(outcome.error().display(), "Channel is closed");
    }
    const std::string line = "CPU thread crashed: Channel is closed";
    if (*c.level) {
        EXPECT_EQ(logs.count(c.level, "zelvo_miner::miner", line), 1u) << logs.text();
    } else {
        EXPECT_FALSE(logs.contains(line)) << logs.text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, BlockFollowerEndTest,
    ::testing::Values(EndCase{"stop_while_waiting", false, true, false, "", false},
                      EndCase{"stop_while_mining", true, true, false, "", false},
                      EndCase{"closed_while_waiting", false, false, true, "INFO", false},
                      EndCase{"closed_while_mining", true, false, true, "ERROR", true},
                      // Left behind by its connection's shutdown: Stop came, then the
                      // channel closed before the thread looked. It ends quietly.
                      EndCase{"stopped_and_closed_while_waiting", false, true, true, "", false},
                      EndCase{"stopped_and_closed_while_mining", true, true, true, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvo::miner
