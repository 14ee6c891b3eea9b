// A job turned into a block ready to mine, and the shares found on it.
#include "work/block.hpp"

#include <gtest/gtest.h>

namespace zelvo::work {
namespace {

// Builds one sample job and checks what Block::create makes of it. The block has to carry that
// job, and its state has to agree with one built directly from block_input. The last test makes
// sure that a share is a changed copy, leaving the job that block copies share as it was.
MiningJob sample_job() {
    MiningJob job;
    job.job_id = "4d2f";
    job.pre_pow_hash = {0x49745537e4e7db68, 0x6389ba8dab94da99, 0x9d0cbad9caf21647, 0x45805eaac1fc22ef};
    job.timestamp = 0x00000127569dce09;
    job.target = pow::Uint256{{0x1111, 0x2222, 0x3333, 0x0000ffff00000000}};
    job.nonce_mask = 0x00ffffffffffffff;
    // The fixed byte ab fills the top eight bits, exactly those that nonce_mask leaves clear, so
    // the two never overlap.
    job.nonce_fixed = 0xab00000000000000;
    return job;
}

TEST(Block, CarriesTheJobAndTheStateBuiltFromIt) {
    const MiningJob job = sample_job();
    auto block = Block::create(job);
    ASSERT_TRUE(block) << block.error().display();
    EXPECT_EQ(*block->job, job);
    EXPECT_EQ(block->state.target, job.target);
    EXPECT_EQ(block->state.nonce_mask, job.nonce_mask);
    EXPECT_EQ(block->state.nonce_fixed, job.nonce_fixed);
    EXPECT_EQ(block->state.hash_header[4], job.timestamp);

    auto direct = pow::BlockState::create(block_input(job));
    ASSERT_TRUE(direct);
    EXPECT_EQ(block->state.keccak_state, direct->keccak_state);
    EXPECT_EQ(block->state.calculate_pow(7), direct->calculate_pow(7));

    const Block copy = *block;
    // Pointers are compared, not values: a copied Block has to refer to the same job and matrix.
    EXPECT_EQ(copy.job.get(), block->job.get());
    EXPECT_EQ(copy.state.matrix.get(), block->state.matrix.get());
}

TEST(Block, AJobWithoutAUsableMatrixIsRefused) {
    MiningJob job = sample_job();
    job.pre_pow_hash = {0, 0, 0, 0};
    EXPECT_FALSE(Block::create(job));
}

TEST(Block, AShareDiffersFromTheJobOnlyInNonce) {
    const MiningJob job = sample_job();
    auto block = Block::create(job);
    ASSERT_TRUE(block);
    const FoundShare share = block->generate_share(0xfeedfacecafebeef);
    FoundShare expected = job;
    expected.nonce = 0xfeedfacecafebeef;
    EXPECT_EQ(share, expected);
    EXPECT_EQ(block->job->nonce, 0u);  // the shared job is untouched
}

}  // namespace
}  // namespace zelvo::work
