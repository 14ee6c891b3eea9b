// Processor mining threads, driven through a real block channel and a real share
// channel whose receiver runs on its own io_context thread.
#include "miner/cpu_miner.hpp"

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "miner/worker_thread.hpp"
#include "miner_test_support.hpp"

namespace zelvo::miner {
namespace {

using namespace test;

class CpuMinerTest : public ::testing::Test {
protected:
    CpuMinerTest() {
        auto [sender, receiver] = make_block_channel();
        sender_.emplace(std::move(sender));
        receiver_.emplace(std::move(receiver));
    }
    ~CpuMinerTest() override {
        // Never leave a thread behind blocked on this fixture's channels.
        if (sender_ && !threads_.empty()) (void)sender_->publish(Stop{});
        for (auto& t : threads_) (void)t.join_within(10s);
    }

    void start(int count = 1) {
        for (int i = 0; i < count; ++i)
            threads_.push_back(WorkerThread::spawn(CpuMiner(receiver_->subscribe(), shares_.sender(), counter_)));
        receiver_.reset();  // only the threads' receiving ends are left
    }
    void publish(const work::MiningJob& job) { ASSERT_TRUE(sender_->publish(Mine{make_block(job)}).ok()); }

    // Stops every thread and returns their outcomes.
    std::vector<ThreadOutcome> stop() {
        EXPECT_TRUE(sender_->publish(Stop{}).ok());
        return join_all();
    }
    std::vector<ThreadOutcome> join_all() {
        std::vector<ThreadOutcome> outcomes;
        for (auto& t : threads_) {
            auto outcome = t.join_within(10s);
            EXPECT_TRUE(outcome.has_value()) << "a mining thread did not end";
            if (outcome) outcomes.push_back(std::move(*outcome));
        }
        threads_.clear();
        return outcomes;
    }

    LogCapture logs_;
    ShareCollector shares_;
    HashCounter counter_ = make_hash_counter();
    std::optional<BlockSender> sender_;
    std::optional<BlockReceiver> receiver_;
    std::vector<WorkerThread> threads_;
};

constexpr std::uint64_t kFixed = 0xa1b2c3d400ull << 8;

TEST_F(CpuMinerTest, EveryNonceCarriesTheFixedPartAndCyclesWithinTheFreeBits) {
    start();
    publish(make_job("j", easiest_target(), 0xff, kFixed));
    // More than two turns through the 256 free values, so the carry into the
    // fixed bits happens at least twice.
    ASSERT_TRUE(shares_.wait_for(600));
    stop();

    const auto shares = shares_.shares();
    for (std::size_t i = 0; i < shares.size(); ++i) {
        ASSERT_EQ(shares[i].nonce & ~std::uint64_t{0xff}, kFixed) << "share " << i;
        ASSERT_EQ(shares[i].job_id, "j");
        if (i > 0) {
            ASSERT_EQ(shares[i].nonce, ((shares[i - 1].nonce + 1) & 0xff) | kFixed)
                << "share " << i << " is not the nonce after share " << i - 1;
        }
    }
    EXPECT_GE(logs_.count("INFO", "zelvo_miner::pow", "Found a share!"), 600u);
}

// The share test is "value at most target": one nonce only (mask 0), its own
// value as the target or one less.
struct TargetCase {
    const char* name;
    bool one_less;
    bool share_expected;
};

class CpuMinerTargetTest : public CpuMinerTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(CpuMinerTargetTest, AValueEqualToTheTargetIsAShare) {
    // The low seven bits of nonce + 1 are never zero here, so this also shows the
    // thread still looks at the channel (and stops) with no free bits at all.
    constexpr std::uint64_t kNonce = 0x1234567890ull;
    const work::Block probe = make_block(make_job("t", easiest_target(), 0, kNonce));
    pow::Uint256 target = probe.state.calculate_pow(kNonce);
    ASSERT_NE(target.limbs[0], 0u);
    if (GetParam().one_less) target.limbs[0] -= 1;

    start();
    publish(make_job("t", target, 0, kNonce));
    if (GetParam().share_expected) {
        ASSERT_TRUE(shares_.wait_for(3));
    } else {
        ASSERT_TRUE(eventually([&] { return counter_->load() >= 1024; }));
    }
    const auto outcomes = stop();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, ThreadOutcome::Kind::Normal);

    const auto shares = shares_.shares();
    if (GetParam().share_expected) {
        for (const auto& share : shares) EXPECT_EQ(share.nonce, kNonce);
    } else {
        EXPECT_TRUE(shares.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, CpuMinerTargetTest,
                         ::testing::Values(TargetCase{"equal", false, true}, TargetCase{"one_below", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CpuMinerTest, NewNonceLimitsApplyFromTheFirstNonceOfTheNewBlock) {
    constexpr std::uint64_t kFixedB = 0x77ull << 16;
    start();
    publish(make_job("a", easiest_target(), 0xff, kFixed));
    ASSERT_TRUE(shares_.wait_for(50));
    publish(make_job("b", easiest_target(), 0xffff, kFixedB, 2));
    ASSERT_TRUE(eventually([&] {
        const auto shares = shares_.shares();
        return shares.size() > 50 && shares.back().job_id == "b";
    }));
    const std::size_t seen = shares_.shares().size();
    ASSERT_TRUE(shares_.wait_for(seen + 50));
    stop();

    bool in_b = false;
    for (const auto& share : shares_.shares()) {
        if (share.job_id == "b") in_b = true;
        if (in_b) {
            ASSERT_EQ(share.job_id, "b") << "a share of the old job after the new one";
            ASSERT_EQ(share.nonce & ~std::uint64_t{0xffff}, kFixedB);
        } else {
            ASSERT_EQ(share.nonce & ~std::uint64_t{0xff}, kFixed);
        }
    }
}

// With every nonce a share, the counter (added per thread in batches) must end
// equal to the number of shares delivered: nothing lost, nothing counted twice.
// Two threads add to one counter; each sends into its own share channel.
TEST_F(CpuMinerTest, EveryHashIsCountedOnceAndEveryShareDelivered) {
    ShareCollector second_shares;
    threads_.push_back(WorkerThread::spawn(CpuMiner(receiver_->subscribe(), second_shares.sender(), counter_)));
    start();
    publish(make_job("c", easiest_target()));
    ASSERT_TRUE(shares_.wait_for(300));
    ASSERT_TRUE(second_shares.wait_for(300));
    const auto outcomes = stop();
    ASSERT_EQ(outcomes.size(), 2u);
    // The last shares may still be on their way to the receivers.
    EXPECT_TRUE(eventually([&] {
        return shares_.shares().size() + second_shares.shares().size() == counter_->load();
    }, 5s)) << counter_->load() << " hashes, " << shares_.shares().size() << " + "
            << second_shares.shares().size() << " shares";
}

TEST_F(CpuMinerTest, ALostShareIsLoggedAndMiningGoesOn) {
    start();
    shares_.close();
    publish(make_job("d", easiest_target()));
    ASSERT_TRUE(logs_.wait_for("ERROR", "zelvo_miner::miner", "Failed submitting block: (channel closed)"));
    const std::uint64_t before = counter_->load();
    ASSERT_TRUE(eventually([&] { return counter_->load() > before + 256; }));
    const auto outcomes = stop();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, ThreadOutcome::Kind::Normal);
}

// How a thread ends: by Stop or by the channel closing, while waiting or mining.
struct EndCase {
    const char* name;
    bool mining;
    bool by_stop;
    ThreadOutcome::Kind kind;
    const char* level;  // of "CPU thread crashed: Channel is closed", or "" for none
};

class CpuMinerEndTest : public CpuMinerTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(CpuMinerEndTest, EndsAsItShould) {
    const EndCase& c = GetParam();
    start();
    if (c.mining) {
        publish(make_job("e", easiest_target()));
        ASSERT_TRUE(shares_.wait_for(10));
    } else {
        ASSERT_TRUE(eventually([&] { return sender_->waiting_receivers() == 1; })) << "the thread never waited";
    }
    if (c.by_stop) {
        ASSERT_TRUE(sender_->publish(Stop{}).ok());
    } else {
        sender_.reset();
    }
    const auto outcomes = join_all();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, c.kind);
    if (c.kind == ThreadOutcome::Kind::Failed) {
        EXPECT_EQ(outcomes[0].error.display(), "Channel is closed");
    }
    const std::string crashed = "CPU thread crashed: Channel is closed";
    if (*c.level) {
        EXPECT_EQ(logs_.count(c.level, "zelvo_miner::miner", crashed), 1u) << logs_.text();
    } else {
        EXPECT_FALSE(logs_.contains(crashed));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, CpuMinerEndTest,
    ::testing::Values(EndCase{"stop_while_waiting", false, true, ThreadOutcome::Kind::Normal, ""},
                      EndCase{"stop_while_mining", true, true, ThreadOutcome::Kind::Normal, ""},
                      EndCase{"closed_while_waiting", false, false, ThreadOutcome::Kind::Normal, "INFO"},
                      EndCase{"closed_while_mining", true, false, ThreadOutcome::Kind::Failed, "ERROR"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every thread seeds its nonce generator with the generator's whole state.
TEST(CpuMinerSeed, EveryWordOfTheStateComesFromTheSource) {
    std::uint32_t counter = 0;
    std::size_t reads = 0;
    auto counting = [&] {
        ++reads;
        return counter++;
    };
    std::mt19937_64 first = generator_seeded_from(counting);
    EXPECT_EQ(reads, kSeedWords);
    EXPECT_EQ(kSeedWords, 624u);

    // The same words but the last give another generator: no word is ignored.
    counter = 0;
    std::size_t last = 0;
    auto changed_last = [&] {
        const std::uint32_t word = counter++;
        return ++last == kSeedWords ? word + 1 : word;
    };
    std::mt19937_64 second = generator_seeded_from(changed_last);
    EXPECT_NE(first(), second());

    // From the operating system, two generators (and two threads) start apart.
    std::mt19937_64 a = seeded_generator();
    std::mt19937_64 b = seeded_generator();
    EXPECT_NE(a(), b());
}

}  // namespace
}  // namespace zelvo::miner
