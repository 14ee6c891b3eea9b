// The OpenCL worker's arithmetic and its random state: pure helpers, the
// host-side generators, and the device buffer the kernel draws nonces from.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include "lib/cl_info.hpp"
#include "opencl_test_support.hpp"
#include "worker/nonce_gen.hpp"
#include "worker/program_build.hpp"
#include "worker/worker.hpp"

namespace zelvo::opencl {
namespace {

using test::block_state;
using test::kMaxTarget;
using test::pow_vectors;
using test::run_once;

// ---- pure helpers -------------------------------------------------------------

TEST(WorkloadTest, TurnsTheWorkloadIntoNoncesPerLaunch) {
    // An absolute row ignores `units` and `group`, which is why most of those rows pass zeros. A
    // ratio row multiplies all three numbers, so 0.5 with 3 units and a group of 3 gives 4.5, cut
    // to 4.
    struct Case {
        const char* name;
        float workload;
        bool absolute;
        std::uint32_t units;
        std::uint64_t group;
        std::uint64_t expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The rows near 2^64 pin the conversion's edge. A float has 24 significant bits, so the
    // largest one below 2^64 is 2^64 - 2^40 = 18446742974197923840, which still converts exactly.
    // From 2^64 on, a plain cast to a 64-bit integer would be undefined in C++, so the result has
    // to be clamped first, and NaN and negative input have to become 0.
    const Case cases[] = {
        {"absolute is taken as it is", 1000.0f, true, 36, 256, 1000},
        {"ratio times units times group", 512.0f, false, 36, 256, 4718592},
        {"truncated toward zero", 2.9f, true, 0, 0, 2},
        {"ratio truncated", 0.5f, false, 3, 3, 4},
        {"zero", 0.0f, true, 0, 0, 0},
        {"negative", -5.0f, true, 0, 0, 0},
        {"NaN", nan, true, 0, 0, 0},
        {"NaN ratio", nan, false, 36, 256, 0},
        {"largest float below 2^64", 18446742974197923840.0f, true, 0, 0, 18446742974197923840ull},
        {"2^64 saturates", 18446744073709551616.0f, true, 0, 0, std::numeric_limits<std::uint64_t>::max()},
        {"infinity saturates", inf, true, 0, 0, std::numeric_limits<std::uint64_t>::max()},
        {"ratio overflow saturates", 1e30f, false, 1u << 20, 1u << 20, std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(workload_nonces(c.workload, c.absolute, c.units, c.group), c.expected) << c.name;
    }
}

TEST(BuildOptionsTest, OpenCl2IsChosenByTheSecondTokenOfTheVersionText) {
    const std::pair<const char*, bool> cases[] = {
        {"OpenCL 2.0 AMD-APP (3444.0)", true},
        {"OpenCL 3.0 CUDA", true},
        {"OpenCL 2.1 ", true},
        {"OpenCL 1.2 CUDA", false},
        {"OpenCL 2.2 something", false},
        {"OpenCL 2.0.1", false},
        {"OpenCL", false},
        {"", false},
    };
    // The token has to match a known version in full. "2.0.1" and "2.2" are refused although both
    // are numerically above 2.0, so this is no greater-or-equal comparison, and a text without a
    // second token means no.
    for (const auto& [text, expected] : cases) EXPECT_EQ(wants_cl2(text), expected) << '"' << text << '"';
}

TEST(BuildOptionsTest, PlatformNamesBecomeDefinitionNames) {
    EXPECT_EQ(platform_definition("NVIDIA CUDA"), "NVIDIA_CUDA");
    EXPECT_EQ(platform_definition("Portable Computing Language"), "PORTABLE_COMPUTING_LANGUAGE");
    EXPECT_EQ(platform_definition("AMD Accelerated Parallel Processing"), "AMD_ACCELERATED_PARALLEL_PROCESSING");
    EXPECT_EQ(platform_definition("pal-1.2"), "PAL_1_2");
    // The two bytes are one accented letter in UTF-8. The conversion works byte by byte, so the
    // letter becomes two underscores and the definition name stays plain ASCII.
    EXPECT_EQ(platform_definition("caf\xc3\xa9"), "CAF__");
}

TEST(BuildOptionsTest, TheDeviceChoosesTheSwitchesAndTheMatrixLayout) {
    struct Case {
        const char* name;
        DeviceFacts device;
        bool experimental;
        const char* options;
        const char* definitions;
        bool packed;
    };
    // The third and fourth values are the compute capability, which only the NVIDIA devices here
    // fill in. The last is the device name, which becomes a definition such as __gfx1030__ on the
    // AMD rows.
    const DeviceFacts amd{"OpenCL 2.0 AMD-APP (3444.0)", "AMD Accelerated Parallel Processing", {}, {}, "gfx1030"};
    // The name carries target features after a colon. They must be cut off, because a colon, plus
    // or minus sign cannot stand in a macro name; what is left gives __gfx90a__.
    const DeviceFacts rocm{"OpenCL 2.0 ", "AMD Accelerated Parallel Processing", {}, {}, "gfx90a:sramecc+:xnack-"};
    const DeviceFacts nvidia{"OpenCL 3.0 CUDA", "NVIDIA CUDA", 8u, 6u, {}};
    const DeviceFacts old_nvidia{"OpenCL 1.2 CUDA", "NVIDIA CUDA", 5u, 2u, {}};
    const DeviceFacts pocl{"OpenCL 3.0 PoCL HSTR: pthread", "Portable Computing Language", {}, {}, {}};
    // Nothing but the version text is known here. The build then falls back to the packed layout
    // with no definitions, and version 1.2 adds no -cl-std switch.
    const DeviceFacts silent{"OpenCL 1.2", {}, {}, {}, {}};
    const Case cases[] = {
        {"AMD", amd, false, "-D PACKED_MATRIX=1 -cl-mad-enable -cl-finite-math-only -D RESULT_SLOTS=256 -cl-std=CL2.0 ",
         "-DAMD_ACCELERATED_PARALLEL_PROCESSING -D OPENCL_PLATFORM_AMD -D __gfx1030__ ", true},
        {"AMD, experimental", amd, true,
         "-D __FORCE_AMD_V_DOT8_U32_U4__=1 -D PACKED_MATRIX=1 -cl-mad-enable -cl-finite-math-only -D RESULT_SLOTS=256 "
         "-cl-std=CL2.0 ",
         "-DAMD_ACCELERATED_PARALLEL_PROCESSING -D OPENCL_PLATFORM_AMD -D __gfx1030__ ", true},
        {"ROCm names the target features after the processor", rocm, false,
         "-D PACKED_MATRIX=1 -cl-mad-enable -cl-finite-math-only -D RESULT_SLOTS=256 -cl-std=CL2.0 ",
         "-DAMD_ACCELERATED_PARALLEL_PROCESSING -D OPENCL_PLATFORM_AMD -D __gfx90a__ ", true},
        {"NVIDIA multiplies bytes", nvidia, false,
         "-cl-mad-enable -cl-finite-math-only -D RESULT_SLOTS=256 -cl-std=CL2.0 ",
         "-DNVIDIA_CUDA -D __COMPUTE_MAJOR__=8 -D __COMPUTE_MINOR__=6 ", false},
        {"NVIDIA, experimental", nvidia, true,
         "-D __FORCE_AMD_V_DOT8_U32_U4__=1 -D PACKED_MATRIX=1 -cl-mad-enable -cl-finite-math-only -D RESULT_SLOTS=256 "
         "-cl-std=CL2.0 ",
         "-DNVIDIA_CUDA -D __COMPUTE_MAJOR__=8 -D __COMPUTE_MINOR__=6 ", true},
        {"OpenCL 1.2", old_nvidia, false, "-cl-mad-enable -cl-finite-math-only -D RESULT_SLOTS=256 ",
         "-DNVIDIA_CUDA -D __COMPUTE_MAJOR__=5 -D __COMPUTE_MINOR__=2 ", false},
        {"PoCL", pocl, false,
         "-D PACKED_MATRIX=1 -cl-mad-enable -cl-finite-math-only -D RESULT_SLOTS=256 -cl-std=CL2.0 ",
         "-DPORTABLE_COMPUTING_LANGUAGE ", true},
        {"no query answers", silent, false,
         "-D PACKED_MATRIX=1 -cl-mad-enable -cl-finite-math-only -D RESULT_SLOTS=256 ", "", true},
    };
    // Options and definitions are compared as whole strings, so the order of the switches and the
    // trailing space count too. A new switch in kernel_build means editing each row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto build = kernel_build(c.device, c.experimental);
        EXPECT_EQ(build.options, c.options);
        EXPECT_EQ(build.definitions, c.definitions);
        // The flag and the -D PACKED_MATRIX=1 switch have to agree: in the table the switch stands
        // exactly in the rows where `packed` is true. The host lays out the matrix by the one and
        // the kernel is compiled by the other, so a mismatch would make the kernel read wrong
        // entries.
        EXPECT_EQ(build.packed_matrix, c.packed);
        // The generic build: the same options and layout, no vendor definition.
        const auto generic = kernel_build(c.device, c.experimental, VendorPaths::generic);
        EXPECT_EQ(generic.options, build.options);
        EXPECT_EQ(generic.definitions, "");
        EXPECT_EQ(generic.packed_matrix, build.packed_matrix);
    }
}

TEST(MatrixUploadTest, PacksTwoEntriesPerByteHighNibbleFirstOrKeepsOneEntryPerByte) {
    std::vector<std::uint16_t> m(64 * 64);
    // The remainder keeps each entry in 0..15, so it fits a nibble. Neighbouring entries differ,
    // so swapped nibbles would show: row 0 starts 0, 3, 6, 9.
    for (std::size_t r = 0; r < 64; ++r)
        for (std::size_t c = 0; c < 64; ++c) m[r * 64 + c] = static_cast<std::uint16_t>((r * 7 + c * 3) % 16);
    const std::span<const std::uint16_t, 64 * 64> matrix(m.data(), 64 * 64);

    const auto unpacked = matrix_bytes(matrix, false);
    ASSERT_EQ(unpacked.size(), 4096u);
    for (std::size_t i = 0; i < 4096; ++i) ASSERT_EQ(unpacked[i], m[i]) << i;

    // Two entries share a byte, so a row takes 32 bytes and the matrix 64 * 32 = 2048. Row 0
    // starts with the bytes 0x03 and 0x69; row 1 starts with the entries 7 and 10, so byte 32 is
    // 0x7a.
    const auto packed = matrix_bytes(matrix, true);
    ASSERT_EQ(packed.size(), 2048u);
    for (std::size_t r = 0; r < 64; ++r)
        for (std::size_t k = 0; k < 32; ++k)
            ASSERT_EQ(packed[r * 32 + k], (m[r * 64 + 2 * k] << 4) | m[r * 64 + 2 * k + 1]) << r << "," << k;
}

// ---- host-side generators -------------------------------------------------------

TEST(ChaCha20Test, BlockFunctionMatchesThePublishedVector) {
    // The block function test vector of the ChaCha20 standard (key 00..1f, counter 1).
    std::array<std::uint32_t, 8> key{};
    // ChaCha20 reads its key as little-endian words, so the bytes 00 01 02 03 become the word
    // 0x03020100. The nonce words in the call below follow the same rule.
    for (std::uint32_t i = 0; i < 8; ++i) key[i] = (4 * i) | ((4 * i + 1) << 8) | ((4 * i + 2) << 16) | ((4 * i + 3) << 24);
    const auto out = ChaCha20Rng::block(key, 1, {0x09000000, 0x4a000000, 0x00000000});
    const std::array<std::uint32_t, 16> expected = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3, 0xc7f4d1c7, 0x0368c033,
                                                    0x9aaa2204, 0x4e6cd4c3, 0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                                    0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
    EXPECT_EQ(out, expected);
}

TEST(ChaCha20Test, ThreadGeneratorsAreKeyedApart) {
    // The second value comes from a thread of its own, and join() completes before `there` is
    // read, so there is no race on it. Equal 64-bit values would mean that both threads run the
    // same key stream and would search the same nonces.
    const std::uint64_t here = thread_rng().next_u64();
    std::uint64_t there = 0;
    std::thread([&there] { there = thread_rng().next_u64(); }).join();
    EXPECT_NE(here, there);
    EXPECT_NE(thread_rng().next_u64(), thread_rng().next_u64());
}

using State = std::array<std::uint64_t, 4>;

TEST(XoshiroTest, StepMatchesTheReferenceOutputs) {
    // xoshiro256** from the state 1, 2, 3, 4: the first outputs of the reference code.
    Xoshiro256 g;
    // The first two outputs can be checked by hand. The output is rotl(s[1] * 5, 7) * 9: 2 * 5 =
    // 10, shifted to 1280, times 9 is 11520. The step then leaves s[1] = 2 ^ (3 ^ 1) = 0, so the
    // second output is 0.
    g.s = {1, 2, 3, 4};
    EXPECT_EQ(g.next(), 11520u);
    EXPECT_EQ(g.next(), 0u);
    EXPECT_EQ(g.next(), 1509978240u);
    EXPECT_EQ(g.next(), 1215971899390074240ull);
}

// ---- the device's random state ----------------------------------------------------

State state_of(const std::vector<std::uint64_t>& words, std::size_t k) {
    // The device buffer holds the states one after another, four words apiece, so state k begins
    // at word 4 * k. The caller has to check the buffer's size first.
    return State{words[4 * k], words[4 * k + 1], words[4 * k + 2], words[4 * k + 3]};
}

class NonceStateTest : public ::testing::TestWithParam<test::Implementation> {
protected:
    std::unique_ptr<OpenClWorker> direct_worker(NonceGenMode mode, float nonces) {
        // Returns null when the implementation has no device. The tests assert on that, so a
        // missing device fails them instead of skipping them.
        return test::direct_worker(GetParam(), mode, nonces);
    }
};

TEST_P(NonceStateTest, XoshiroStatesAreChaChaBlocksOfTheKeyAndAdvanceOneStepPerLaunch) {
    // The kernel is built with 256 result slots, so this is the largest launch in which each work
    // item can still report its nonce.
    constexpr std::size_t n = 256;
    auto w = direct_worker(NonceGenMode::xoshiro, n);
    ASSERT_NE(w, nullptr);
    // Seeded at construction from the thread's generator: every state its own.
    const auto seeded = w->read_random_state();
    ASSERT_EQ(seeded.size(), 4 * n);
    std::set<State> distinct;
    for (std::size_t k = 0; k < n; ++k) distinct.insert(state_of(seeded, k));
    EXPECT_EQ(distinct.size(), n);

    // With a known key, state k is the first 32 bytes of ChaCha20 block k (stream 0).
    const std::array<std::uint32_t, 8> key = {0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c,
                                              0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c};
    w->reseed(key);
    const auto before = w->read_random_state();
    // The block counter is the state's index, so states come from separate blocks of one key
    // stream. Two 32-bit words make one state word with the low half first: word 0 is block[0] |
    // block[1] << 32, and word 3 uses block[6] and block[7].
    for (std::size_t k = 0; k < n; ++k) {
        const auto block = ChaCha20Rng::block(key, static_cast<std::uint32_t>(k), {0, 0, 0});
        State expected{};
        for (std::size_t i = 0; i < 4; ++i) expected[i] = block[2 * i] | std::uint64_t{block[2 * i + 1]} << 32;
        ASSERT_EQ(state_of(before, k), expected) << "state " << k;
    }

    // Every work item qualifies and reports the first output of its state.
    const auto state = block_state(pow_vectors().front().job);
    // Each hash is at or below the largest target, so no work item stays silent. A mask of all
    // ones with no fixed bits leaves the drawn nonces as the generator gave them, which lets them
    // be compared with its raw outputs.
    auto found = run_once(*w, state, kMaxTarget, ~0ull, 0);
    const auto after = w->read_random_state();
    std::vector<std::uint64_t> outputs;
    for (std::size_t k = 0; k < n; ++k) {
        // The host generator repeats the device's step from the state saved before the launch. Its
        // output gives the expected nonce, and its advanced state must be what the kernel wrote
        // back.
        Xoshiro256 g{state_of(before, k)};
        outputs.push_back(g.next());
        ASSERT_EQ(g.s, state_of(after, k)) << "element " << k;
    }
    // Work items run in no fixed order, so the order of the reported nonces means nothing. Both
    // lists are sorted before they are compared.
    std::sort(outputs.begin(), outputs.end());
    std::sort(found.nonces.begin(), found.nonces.end());
    EXPECT_EQ(found.nonces, outputs);

    // A new job does not reseed: the next launch continues from `after`.
    (void)run_once(*w, state, pow::Uint256{}, ~0ull, 0);
    // run_once uploaded the job again before this launch, so a reseed on upload would show here.
    // The zero target affects what is reported, not how far the states move; state 7 stands as a
    // sample for the rest.
    const auto again = w->read_random_state();
    Xoshiro256 g{state_of(after, 7)};
    g.next();
    EXPECT_EQ(g.s, state_of(again, 7));
}

TEST_P(NonceStateTest, TwoXoshiroWorkersStartFromStatesOfTheirOwn) {
    auto a = direct_worker(NonceGenMode::xoshiro, 64);
    auto b = direct_worker(NonceGenMode::xoshiro, 64);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a->read_random_state(), b->read_random_state());
}

TEST_P(NonceStateTest, LeanDrawsANewBaseForEveryLaunchAndWorkItemKTestsBaseXorK) {
    constexpr std::uint64_t n = 256;  // every work item's nonce fits the result buffer
    auto w = direct_worker(NonceGenMode::lean, n);
    ASSERT_NE(w, nullptr);
    const auto state = block_state(pow_vectors().front().job);
    std::set<std::uint64_t> bases;
    for (int launch = 0; launch < 3; ++launch) {
        const auto found = run_once(*w, state, kMaxTarget, ~0ull, 0);
        // The base is read after the launch because it is drawn for that launch; a read beforehand
        // would give the previous one. XOR undoes itself: with base 0x1234, work item 5 tests
        // 0x1231, and 0x1231 ^ 0x1234 is 5 again.
        const std::uint64_t base = w->read_random_state().at(0);
        bases.insert(base);
        std::set<std::uint64_t> indices;
        for (const std::uint64_t nonce : found.nonces) indices.insert(nonce ^ base);
        // 256 different indices, the largest below 256, can only be 0 to 255, so no work item is
        // missing or doubled. This has to be an ASSERT, since the next line dereferences the last
        // element of the set.
        ASSERT_EQ(indices.size(), n) << "every work item reports once";
        EXPECT_LT(*indices.rbegin(), n) << "work item k tested base XOR k";
    }
    EXPECT_EQ(bases.size(), 3u) << "each launch draws a fresh base";
}

// The label becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Implementations, NonceStateTest, ::testing::ValuesIn(test::kImplementations),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- launches sized by time ------------------------------------------------------

TEST(TimeSizedLaunchTest, LimitsRunFromOneGroupPerComputeUnitToTheDefaultRatio) {
    // One group on each of 36 units is 36 * 256 = 9216 nonces, and 512 times that is 4718592. The
    // last argument is the buffer limit in bytes, which binds only with xoshiro: 3200000 bytes
    // hold 100000 states. In the last check below, 512 * 4096 * 1024 is 2^31, so the cap of 2^30
    // applies.
    const auto lean = time_sized_limits(36, 256, false, 1ull << 32);
    EXPECT_EQ(lean.minimum, 36u * 256);
    EXPECT_EQ(lean.maximum, 512u * 36 * 256);
    EXPECT_EQ(lean.step, 256u);
    // xoshiro: no more states than one buffer holds (32 bytes each).
    EXPECT_EQ(time_sized_limits(36, 256, true, 32ull * 100000).maximum, 100000u);
    // A work item's index is a 32-bit signed number in the kernel.
    EXPECT_EQ(time_sized_limits(4096, 1024, false, 0).maximum, 1ull << 30);
}

// On each implementation's device: the worker settles within a few launches, and the launches
// at the settled size take about the target. The band is wide on purpose: other
// work on the machine moves a launch's time, and the worker sizes anew when it
// drifts too far.
class TimeSizedLaunchOnDeviceTest : public ::testing::TestWithParam<test::Implementation> {};

TEST_P(TimeSizedLaunchOnDeviceTest, LaunchesSettleNearTheTargetTime) {
    WorkerSettings settings;
    settings.device = test::implementation_device(GetParam());
    ASSERT_NE(settings.device, nullptr);
    settings.sized_by_time = true;
    auto made = OpenClWorker::create(settings);
    ASSERT_TRUE(made.ok()) << made.error().display();
    auto& w = *made.value();
    // The sizer is optional and the rest of the test dereferences it, so its presence is asserted
    // first.
    ASSERT_TRUE(w.sizer().has_value());
    const auto state = block_state(pow_vectors().front().job);
    // A change in the machine's load between the sizing and the measuring makes the
    // worker size anew; the launches are judged at a size it kept throughout.
    std::vector<std::chrono::nanoseconds> times;
    for (int round = 0; round < 5; ++round) {
        int launches = 0;
        // The cap of 40 launches ends the loop on a device whose launch times keep moving; the
        // assertion below then reports the size it had reached.
        while (!w.sizer()->settled() && launches < 40) {
            (void)run_once(w, state, pow::Uint256{}, ~0ull, 0);
            ++launches;
        }
        ASSERT_TRUE(w.sizer()->settled()) << "not settled after " << launches << " launches at " << w.batch_size();
        // The size is noted before measuring and compared afterwards. Clearing the times keeps
        // launches of an earlier round, made at another size, out of the median.
        const std::uint64_t size = w.batch_size();
        times.clear();
        for (int i = 0; i < 5; ++i) {
            (void)run_once(w, state, pow::Uint256{}, ~0ull, 0);
            times.push_back(w.last_launch_time());
        }
        if (w.sizer()->settled() && w.batch_size() == size) break;
    }
    EXPECT_GE(w.batch_size(), w.sizer()->limits().minimum);
    EXPECT_LE(w.batch_size(), w.sizer()->limits().maximum);

    std::sort(times.begin(), times.end());
    // With five times sorted, index 2 is the median, so one or two launches slowed by other work
    // do not decide the result. The index relies on the five measured launches above.
    const auto median = times[2];
    // A worker at its upper limit cannot grow any further, so a fast device may finish well before
    // the target there. The lower bound is therefore checked only below that limit.
    if (w.batch_size() < w.sizer()->limits().maximum) {
        EXPECT_GT(median, LaunchSizer::kTarget / 3) << w.batch_size() << " nonces";
    }
    EXPECT_LT(median, LaunchSizer::kTarget * 3) << w.batch_size() << " nonces";
}

INSTANTIATE_TEST_SUITE_P(Implementations, TimeSizedLaunchOnDeviceTest, ::testing::ValuesIn(test::kImplementations),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zelvo::opencl
