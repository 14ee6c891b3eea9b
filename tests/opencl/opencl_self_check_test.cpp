// The miner's self-check on the real kernel: the library's kernel passes; a kernel
// made wrong on purpose in the build with the platform's definition (as a vendor
// path would be) is caught, and the worker mines right with the generic build; a
// kernel wrong in every build leaves the device out.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "logging/log.hpp"
#include "miner/self_check.hpp"
#include "opencl_test_support.hpp"
#include "worker/program_build.hpp"

namespace zelvo::opencl {
namespace {

using test::block_state;
using test::direct_worker;
using test::plus_one;
using test::pow_vectors;
using test::run_once;

using test::Implementation;

// The library's kernel with one BLAKE3 IV word off by one: in every build, or only
// where the platform's definition is set (as a vendor path would be).
std::string broken_kernel(const Implementation& implementation, bool only_with_definitions) {
    std::string source(heavy_hash_source());
    const std::string word = "0x6A09E667";
    const auto at = source.find(word);
    if (at == std::string::npos) {
        ADD_FAILURE() << "the kernel text has no " << word << " to break";
        return source;
    }
    source.replace(at, word.size(), "BROKEN_IV_WORD");
    const std::string definition = platform_definition(implementation.platform_name);
    const std::string head = only_with_definitions ? "#ifdef " + definition +
                                                         "\n#define BROKEN_IV_WORD 0x6A09E668\n#else\n"
                                                         "#define BROKEN_IV_WORD 0x6A09E667\n#endif\n"
                                                   : "#define BROKEN_IV_WORD 0x6A09E668\n";
    return head + source;
}

class SelfCheckTest : public ::testing::TestWithParam<Implementation> {
protected:
    void SetUp() override { log::set_output_for_testing(&log_); }
    void TearDown() override { log::set_output_for_testing(nullptr); }
    std::ostringstream log_;
};

TEST_P(SelfCheckTest, TheLibrarysKernelPassesWithItsOwnBuild) {
    auto w = direct_worker(GetParam(), NonceGenMode::lean, 4096);
    ASSERT_NE(w, nullptr);
    const std::string build = w->build_name();
    EXPECT_EQ(miner::prove_device(*w, "#0 test", status::SelfCheck::pending), status::SelfCheck::passed) << log_.str();
    EXPECT_EQ(w->build_name(), build) << "no other build was needed";
    EXPECT_NE(log_.str().find("] Device #0 test: self-check passed (4096 nonces, "), std::string::npos) << log_.str();
}

TEST_P(SelfCheckTest, AKernelWrongInTheVendorBuildIsCaughtAndTheGenericBuildMines) {
    auto w = direct_worker(GetParam(), NonceGenMode::lean, 4096, test::MatrixLayout::packed,
                           broken_kernel(GetParam(), true));
    ASSERT_NE(w, nullptr);
    const std::string vendor = w->build_name();
    EXPECT_EQ(vendor, "the build with -D" + platform_definition(GetParam().platform_name));
    EXPECT_EQ(miner::prove_device(*w, "#0 test", status::SelfCheck::pending), status::SelfCheck::passed_generic)
        << log_.str();
    EXPECT_EQ(w->build_name(), "the generic build");
    EXPECT_TRUE(w->packed_matrix()) << "the generic build reads the layout of the device's own";
    const std::string log = log_.str();
    EXPECT_NE(log.find("ERROR zelvo_miner::miner] Device #0 test: " + vendor + " fails the self-check (check value "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("WARN  zelvo_miner::miner] Device #0 test: the generic build agrees with the processor; "
                       "mining with it"),
              std::string::npos)
        << log;

    // Mining with the generic build: a vector's nonce is found exactly at its value.
    const auto& v = pow_vectors().front();
    const auto state = block_state(v.job);
    const auto found = run_once(*w, state, plus_one(v.value), 0, v.nonce);
    ASSERT_FALSE(found.nonces.empty());
    EXPECT_EQ(found.nonces.front(), v.nonce);
    EXPECT_TRUE(run_once(*w, state, v.value, 0, v.nonce).nonces.empty());
}

TEST_P(SelfCheckTest, AKernelWrongInEveryBuildLeavesTheDeviceOut) {
    auto w = direct_worker(GetParam(), NonceGenMode::lean, 4096, test::MatrixLayout::packed,
                           broken_kernel(GetParam(), false));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(miner::prove_device(*w, "#0 test", status::SelfCheck::pending), status::SelfCheck::failed);
    const std::string log = log_.str();
    EXPECT_NE(log.find("ERROR zelvo_miner::miner] Device #0 test: its kernel computes wrong hashes (check value "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" against " + miner::self_check_reference().to_hex() + "); not mining on it\n"),
              std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(Implementations, SelfCheckTest, ::testing::ValuesIn(test::kImplementations),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zelvo::opencl
