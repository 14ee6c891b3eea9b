// The heavy_hash kernel as the worker builds it, on each OpenCL implementation,
// through the plug-in's own interface: its values equal the processor path's, the
// comparison is strict, and every qualifying work item reports
// (opencl_results_test.cpp: exactly the processor's winners of a launch).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "opencl_test_support.hpp"

namespace zelvo::opencl {
namespace {

using test::block_state;
using test::kMaxTarget;
using test::LoadedPlugin;
using test::make_worker;
using test::plus_one;
using test::pow_vectors;
using test::run_once;
using test::upload;

using test::Implementation;

class KernelTest : public ::testing::TestWithParam<std::tuple<Implementation, bool>> {
protected:
    // The plug-in is loaded once for the suite and shared by its tests; each test makes its own
    // worker from it, which is gone before the plug-in is deleted.
    static void SetUpTestSuite() { loaded_ = new LoadedPlugin(); }
    static void TearDownTestSuite() {
        delete loaded_;
        loaded_ = nullptr;
    }

    std::unique_ptr<plugin::DeviceWorker> worker(std::uint32_t nonces = 256) {
        const auto [implementation, xoshiro] = GetParam();
        return make_worker(*loaded_, implementation,
                           {"--opencl-workload-absolute", "--opencl-workload", std::to_string(nonces),
                            "--opencl-nonce-gen", xoshiro ? "xoshiro" : "lean"});
    }

    static LoadedPlugin* loaded_;
};

LoadedPlugin* KernelTest::loaded_ = nullptr;

// Every reported nonce is `nonce`: nonce_mask 0 makes every work item test it.
void expect_only(const plugin::RunResults& found, std::uint64_t nonce, std::size_t work_items) {
    EXPECT_EQ(found.nonces.size(), work_items);
    EXPECT_EQ(std::count(found.nonces.begin(), found.nonces.end(), nonce),
              static_cast<std::ptrdiff_t>(found.nonces.size()));
    EXPECT_EQ(found.beyond_room, 0u);
}

TEST_P(KernelTest, ReportsAVectorNonceOnlyWhenItsValueIsStrictlyBelowTheTarget) {
    auto w = worker();
    ASSERT_NE(w, nullptr);
    for (const auto& v : pow_vectors()) {
        SCOPED_TRACE(v.job.pre_pow_hash[0]);
        SCOPED_TRACE(v.nonce);
        const auto state = block_state(v.job);
        ASSERT_EQ(state.calculate_pow(v.nonce), v.value) << "processor path disagrees with the vector";

        // nonce_mask 0: every work item tests nonce_fixed.
        const auto equal = run_once(*w, state, v.value, 0, v.nonce);
        EXPECT_TRUE(equal.nonces.empty()) << "a value equal to the target is not below it";
        EXPECT_EQ(equal.beyond_room, 0u);

        expect_only(run_once(*w, state, plus_one(v.value), 0, v.nonce), v.nonce, 256);
    }
}

TEST_P(KernelTest, AgreesWithTheProcessorOnRandomNoncesAndJobs) {
    // Nonces fixed bit for bit, on jobs the vectors do not cover; the target is the
    // processor's value + 1, so a report means equal values (the equal target was
    // shown not to report above).
    auto w = worker();
    ASSERT_NE(w, nullptr);
    std::uint64_t x = 0x9e3779b97f4a7c15ull;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (int job = 0; job < 4; ++job) {
        pow::BlockInput j;
        for (auto& word : j.pre_pow_hash) word = next();
        j.timestamp = next();
        const auto state = block_state(j);
        for (int n = 0; n < 4; ++n) {
            const std::uint64_t nonce = next();
            SCOPED_TRACE(testing::Message() << "job " << job << " nonce " << nonce);
            const auto value = state.calculate_pow(nonce);
            expect_only(run_once(*w, state, plus_one(value), 0, nonce), nonce, 256);
            EXPECT_TRUE(run_once(*w, state, value, 0, nonce).nonces.empty());
        }
    }
}

TEST_P(KernelTest, ManyQualifyingWorkItemsReportNoncesThatMeetTheTargetWithinTheMask) {
    auto w = worker(1024);
    ASSERT_NE(w, nullptr);
    const auto state = block_state(pow_vectors().back().job);
    // About half of all values lie below 2^255: far more winners than room.
    const pow::Uint256 half{{0, 0, 0, std::uint64_t{1} << 63}};
    // Extranonce-like limits: the low bits vary (lean work items differ in them).
    const std::uint64_t mask = 0x0000ffffffffffffull, fixed = 0xab12000000000000ull;
    for (int launch = 0; launch < 3; ++launch) {
        const auto result = run_once(*w, state, half, mask, fixed);
        ASSERT_EQ(result.nonces.size(), opencl::kResultSlots);
        const std::uint64_t winners = result.nonces.size() + result.beyond_room;
        EXPECT_GT(winners, 400u) << "about 512 winners in all";
        EXPECT_LT(winners, 624u);
        for (const std::uint64_t nonce : result.nonces) {
            EXPECT_EQ(nonce & ~mask, fixed) << "only the bits of the mask vary";
            EXPECT_FALSE(pow::Uint256::meets(half, state.calculate_pow(nonce)))
                << "a reported nonce's value must be below the target";
        }
    }
}

TEST_P(KernelTest, NoQualifyingWorkItemReportsNothing) {
    auto w = worker();
    ASSERT_NE(w, nullptr);
    const auto state = block_state(pow_vectors().front().job);
    const auto result = run_once(*w, state, pow::Uint256{}, ~0ull, 0);
    EXPECT_TRUE(result.nonces.empty());
    EXPECT_EQ(result.beyond_room, 0u);
}

TEST_P(KernelTest, UploadClearsTheResultOfTheLastLaunch) {
    auto w = worker();
    ASSERT_NE(w, nullptr);
    const auto state = block_state(pow_vectors().front().job);
    ASSERT_FALSE(run_once(*w, state, kMaxTarget, ~0ull, 0).nonces.empty());
    upload(*w, state, kMaxTarget);
    plugin::RunResults results{{7}, 7};
    ASSERT_EQ(w->read_results(results), nullptr);
    EXPECT_TRUE(results.nonces.empty()) << "what the reading held before is replaced";
    EXPECT_EQ(results.beyond_room, 0u);
}

TEST_P(KernelTest, CheckRunsGiveTheXorOfTheProcessorsValues) {
    auto w = worker(4096);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->has_check());
    const auto state = block_state(pow_vectors().back().job);
    // The target and the nonce limits of the job play no part.
    upload(*w, state, pow::Uint256{});
    // A single nonce, a full launch of the worker's 4096, a partial one from an odd base, and a
    // range whose last nonce is ~0ull: base + 299 reaches it without wrapping.
    const std::pair<std::uint64_t, std::uint64_t> ranges[] = {{0, 1}, {0, 4096}, {12345, 999}, {~0ull - 299, 300}};
    for (const auto& [base, count] : ranges) {
        SCOPED_TRACE(base);
        pow::Uint256 expected;
        for (std::uint64_t i = 0; i < count; ++i) {
            const auto value = state.calculate_pow(base + i);
            // XOR does not depend on order, so the device may combine its work items' values in
            // any sequence and still match this loop.
            for (std::size_t k = 0; k < 4; ++k) expected.limbs[k] ^= value.limbs[k];
        }
        // Nonzero start words show that run_check overwrites the output instead of XORing into it.
        std::array<std::uint64_t, 4> value{7, 7, 7, 7};
        const auto failed = w->run_check(base, count, value);
        // A null pointer means success. The streamed message is evaluated only when the assertion
        // fails, so failed is not dereferenced when null.
        ASSERT_EQ(failed, nullptr) << failed->display();
        EXPECT_EQ(value, expected.limbs);
    }
}

INSTANTIATE_TEST_SUITE_P(Implementations, KernelTest,
                         ::testing::Combine(::testing::ValuesIn(test::kImplementations), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).label) +
                                    (std::get<1>(info.param) ? "Xoshiro" : "Lean");
                         });

}  // namespace
}  // namespace zelvo::opencl
