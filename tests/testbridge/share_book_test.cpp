// The pool bridge's judgement of shares: the bridge is what the end-to-end tests
// trust to tell good shares from bad, so it must reject every kind of bad share.
#include "share_book.hpp"

#include <gtest/gtest.h>

namespace zelvo::testbridge {
namespace {

// Different seeds give different hashes, so jobs in one book do not share their work. Even seed 0
// gives {0, 1, 2, 3}, which is not the all-zero hash.
work::MiningJob make_job(std::string id, std::uint64_t seed) {
    work::MiningJob job;
    job.job_id = std::move(id);
    job.pre_pow_hash = {seed, seed * 3 + 1, seed * 7 + 2, seed * 11 + 3};
    job.timestamp = 1712345678901;
    job.target.limbs = {~0ull, ~0ull, ~0ull, ~0ull};  // every value meets it
    return job;
}

// Works out the value of a nonce apart from the book, so that a test can place the target exactly
// at or just under it.
pow::Uint256 pow_of(const work::MiningJob& job, std::uint64_t nonce) {
    auto state = pow::BlockState::create(work::block_input(job));
    EXPECT_TRUE(state.ok());
    return state->calculate_pow(nonce);
}

TEST(ShareBook, AcceptsOnceThenCallsTheSameNonceDuplicate) {
    ShareBook book;
    ASSERT_TRUE(book.add_job(make_job("a", 1)).ok());
    EXPECT_EQ(book.judge("a", 42), Verdict::Accepted);
    EXPECT_EQ(book.judge("a", 42), Verdict::Duplicate);
    // A used nonce blocks only itself; the job goes on taking others.
    EXPECT_EQ(book.judge("a", 43), Verdict::Accepted);
}

TEST(ShareBook, UnknownAndForgottenJobsAreStale) {
    // With room for two jobs, adding "c" pushes out "a", the oldest. A forgotten job and one never
    // added ("zz") get the same verdict.
    ShareBook book(2);
    ASSERT_TRUE(book.add_job(make_job("a", 1)).ok());
    ASSERT_TRUE(book.add_job(make_job("b", 2)).ok());
    ASSERT_TRUE(book.add_job(make_job("c", 3)).ok());
    EXPECT_EQ(book.judge("a", 1), Verdict::Stale);
    EXPECT_EQ(book.judge("b", 1), Verdict::Accepted);
    EXPECT_EQ(book.judge("c", 1), Verdict::Accepted);
    EXPECT_EQ(book.judge("zz", 1), Verdict::Stale);
}

TEST(ShareBook, ValueIsJudgedAgainstTheJobsOwnTarget) {
    work::MiningJob job = make_job("a", 5);
    const std::uint64_t nonce = 0x1234;
    const pow::Uint256 value = pow_of(job, nonce);

    // A value equal to the target meets it; one below the value does not.
    job.target = value;
    // Each target gets a book of its own: the same id and nonce are judged three times, and no
    // earlier verdict may play a part.
    ShareBook exact;
    ASSERT_TRUE(exact.add_job(job).ok());
    EXPECT_EQ(exact.judge("a", nonce), Verdict::Accepted);

    // If this limb were 0, taking one away would wrap to the largest 64-bit number and raise the
    // target instead of lowering it.
    ASSERT_NE(value.limbs[0], 0u);
    job.target.limbs[0] = value.limbs[0] - 1;
    ShareBook below;
    ASSERT_TRUE(below.add_job(job).ok());
    EXPECT_EQ(below.judge("a", nonce), Verdict::LowDifficulty);

    // A zero target takes nothing.
    job.target = {};
    ShareBook zero;
    ASSERT_TRUE(zero.add_job(job).ok());
    EXPECT_EQ(zero.judge("a", nonce), Verdict::LowDifficulty);
}

TEST(ShareBook, NonceMustCarryTheFixedBitsOfItsJob) {
    work::MiningJob first = make_job("a", 1);
    // The low 32 bits are free and the high 32 are fixed. For the first job nonce 7 becomes
    // 0x1a2b3c4d00000007, while the second job wants 0x1a2b3c4e in the upper half.
    first.nonce_mask = 0xffffffffull;
    first.nonce_fixed = 0x1a2b3c4dull << 32;
    work::MiningJob second = make_job("b", 2);
    second.nonce_mask = 0xffffffffull;
    second.nonce_fixed = 0x1a2b3c4eull << 32;
    ShareBook book;
    ASSERT_TRUE(book.add_job(first).ok());
    ASSERT_TRUE(book.add_job(second).ok());

    // A share for the older job keeps the older bits and is still good.
    EXPECT_EQ(book.judge("a", first.nonce_fixed | 7), Verdict::Accepted);
    EXPECT_EQ(book.judge("b", second.nonce_fixed | 7), Verdict::Accepted);
    EXPECT_EQ(book.judge("b", first.nonce_fixed | 8), Verdict::OutsideRange);
    // The upper half of a bare 9 is zero, so it lacks the fixed bits.
    EXPECT_EQ(book.judge("a", 9), Verdict::OutsideRange);
}

TEST(ShareBook, AllZeroHashIsRefused) {
    work::MiningJob job = make_job("a", 0);
    job.pre_pow_hash = {};
    ShareBook book;
    EXPECT_FALSE(book.add_job(job).ok());
    // The refused job was not kept, so its id is as unknown as any other.
    EXPECT_EQ(book.judge("a", 1), Verdict::Stale);
}

TEST(ParseNonce, TakesOnlyHexadecimalDigits) {
    struct Case {
        const char* text;
        bool ok;
        std::uint64_t value;
    };
    // Up to sixteen digits of either case are taken, and fewer will do. Length counts, not value:
    // seventeen digits are refused though they only spell 1. Prefixes, signs and spaces, which the
    // C library's number parsers would let through in places, are refused as well.
    const Case cases[] = {
        {"00000000a3f01c44", true, 0xa3f01c44},
        {"000000000000001f", true, 31},
        {"ffffffffffffffff", true, ~0ull},
        {"1F", true, 31},
        {"", false, 0},
        {"0x1f", false, 0},
        {"+1f", false, 0},
        {"-1", false, 0},
        {"00000000000000001", false, 0},  // seventeen digits
        {"12 4", false, 0},
        {"g0", false, 0},
    };
    for (const auto& c : cases) {
        std::uint64_t value = 0;
        EXPECT_EQ(parse_nonce(c.text, value), c.ok) << c.text;
        // What a refused text leaves in the value is not fixed by this test.
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

}  // namespace
}  // namespace zelvo::testbridge
