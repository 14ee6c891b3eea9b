// The benchmark job and its check values against the reference path: the
// single-nonce BlockState::calculate_pow that the proof-of-work tests hold to the
// shared vectors and to OpenSSL and b3sum.
#include <gtest/gtest.h>

#include <cstring>

#include "bench/check_value.hpp"
#include "pow/batch.hpp"
#include "pow/benchmark_job.hpp"
#include "test_support.hpp"

namespace zelvo::bench {
namespace {

TEST(BenchmarkJob, IsTheJobTheReadmeDescribes) {
    const pow::BlockInput job = pow::benchmark_job();
    std::uint8_t bytes[32];
    std::memcpy(bytes, job.pre_pow_hash.data(), sizeof bytes);  // little-endian words
    for (int i = 0; i < 32; ++i) EXPECT_EQ(bytes[i], i);
    EXPECT_EQ(job.pre_pow_hash[0], 0x0706050403020100ull);
    EXPECT_EQ(job.pre_pow_hash[3], 0x1f1e1d1c1b1a1918ull);
    EXPECT_EQ(job.timestamp, 1700000000000ull);

    const pow::BlockState& state = test::benchmark_block();
    const std::array<std::uint64_t, 9> header = {job.pre_pow_hash[0], job.pre_pow_hash[1], job.pre_pow_hash[2],
                                                 job.pre_pow_hash[3], job.timestamp, 0, 0, 0, 0};
    EXPECT_EQ(state.hash_header, header);
}

TEST(CheckValue, OfTheFirstNoncesIsFixed) {
    // Pinned, so that a change of the job or of the reduction shows here first.
    std::atomic<std::uint64_t> done{0};
    const auto& state = test::benchmark_block();
    EXPECT_EQ(check_value(state, 0, 1, 1, &portable_values, done).to_hex(),
              "7a9204820574b42b3e57b64ecc18d6daca5b7f0e7f5239d805152078b78d5e5c");
    EXPECT_EQ(check_value(state, 0, 2048, 2, &pow::calculate_pow_many, done).to_hex(),
              "8a19b0fd2496f6ffdb1d7a00106e63a96362b86eb1d90e5897aa11ce395e59d9");
}

TEST(CheckValue, IsTheXorOfTheReferenceValuesForAnySplit) {
    struct Hasher {
        const char* name;
        BatchHash hash;
    };
    const Hasher hashers[] = {{"mining batch", &pow::calculate_pow_many}, {"portable", &portable_values}};
    struct Range {
        std::uint64_t first;
        std::uint64_t count;
    };
    // Counts inside one thread's share, a batch's remainder, several shares with a
    // short last one, and a range that ends at the last nonce.
    const Range ranges[] = {{0, 1}, {0, 2}, {0, 1000}, {0, 2048}, {0, 9001}, {~0ull - 4999, 5000}};
    const auto& state = test::benchmark_block();
    for (const auto& range : ranges) {
        const pow::Uint256 expected = test::reference_check(state, range.first, range.count);
        for (const auto& hasher : hashers) {
            for (unsigned threads : {1u, 2u, 3u}) {
                SCOPED_TRACE(::testing::Message() << hasher.name << ", first " << range.first << ", count "
                                                  << range.count << ", " << threads << " threads");
                std::atomic<std::uint64_t> done{0};
                EXPECT_EQ(check_value(state, range.first, range.count, threads, hasher.hash, done), expected);
                EXPECT_EQ(done.load(), range.count);
            }
        }
    }
}

TEST(CheckValue, ThreadsUsedStayWithinTheRangesShares) {
    EXPECT_EQ(threads_used(1, 8), 1u);
    EXPECT_EQ(threads_used(4096, 8), 1u);
    EXPECT_EQ(threads_used(4097, 8), 2u);
    EXPECT_EQ(threads_used(10'000'000, 2), 2u);
    EXPECT_EQ(threads_used(10'000'000, 0), 1u);
}

}  // namespace
}  // namespace zelvo::bench
