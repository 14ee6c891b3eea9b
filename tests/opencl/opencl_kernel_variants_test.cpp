// The kernel text built directly, on each OpenCL implementation, as the worker
// builds it for other vendors' devices (kernel_build with their facts): the
// per-item body GPUs run, generic (no vendor instruction; packed and unpacked)
// and with the AMD and NVIDIA instructions, which the kernel takes from a build's
// own definitions; here they are written out in portable OpenCL C, so that the
// layouts, selectors and tables the vendor structures rely on are checked against
// the processor. Also launches that end inside the processor body's blocks of
// sixteen (on PoCL; rusticl runs the per-item body), reporting every winner, the
// random_type values beyond the two named ones, the checking entry
// heavy_hash_check in each build, and the retry without device definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "lib/cl_info.hpp"
#include "lib/cl_library.hpp"
#include "logging/log.hpp"
#include "opencl_test_support.hpp"
#include "worker/nonce_gen.hpp"
#include "worker/program_build.hpp"
#include "worker/worker.hpp"

namespace zelvo::opencl {
namespace {

using test::block_state;
using test::Implementation;
using test::kImplementations;
using test::kMaxTarget;
using test::matrix_of;
using test::plus_one;
using test::pow_vectors;

// The instruction wrappers of the vendor builds, as definitions in portable
// OpenCL C: what each instruction does with its operands, selector or table,
// written so that compilers fold and vectorise it (a sum of products per byte
// would cost PoCL several times the compile time). No blanks: the
// implementations split build options at blanks.
const char* const kSums = "-DSUM8(v)=SUM4((v).lo+(v).hi) -DSUM4(v)=SUM2((v).lo+(v).hi) -DSUM2(v)=((v).x+(v).y) ";

std::string amd_instructions() {
    return std::string(kSums) +
           "-Damd_bitalign(a,b,c)=((uint)((((ulong)(a)<<32)|(b))>>((c)&31))) "
           "-Dv_bfi_b32(m,a,b)=(((m)&(a))|(~(m)&(b))) "
           "-Dv_xor3_b32(a,b,c)=((a)^(b)^(c)) "
           "-Dv_pk_mad_u16(a,b,c)=((a)*(b)+(c)) "
           "-DNIBBLES8(x)=(((uint8)(x)>>(uint8)(0,4,8,12,16,20,24,28))&15u) "
           "-Dv_dot8_u32_u4(a,b,c)=((c)+SUM8(NIBBLES8(a)*NIBBLES8(b))) ";
}

std::string nvidia_instructions() {
    // lop3: bit 4a + 2b + c of the table is the result for those bits of a, b, c;
    // a tree of selects that the table's constant bits fold.
    return std::string(kSums) +
           "-Dlop3_b32(a,b,c,t)=LOP3_MUX(a,LOP3_MUX(b,LOP3_LEAF(c,t,7,6),LOP3_LEAF(c,t,5,4)),"
           "LOP3_MUX(b,LOP3_LEAF(c,t,3,2),LOP3_LEAF(c,t,1,0))) "
           "-DLOP3_MUX(s,x,y)=(((s)&(x))|(~(s)&(y))) "
           "-DLOP3_LEAF(c,t,i,j)=(((c)&(0u-(((t)>>(i))&1u)))|(~(c)&(0u-(((t)>>(j))&1u)))) "
           // prmt: byte k of the result is byte (selector nibble k) of b:a, a the low word.
           "-DPRMT_BYTE(a,b,s,k)=(((((((ulong)(b)<<32)|(a))>>(8*(((s)>>(4*(k)))&7)))&0xFF))<<(8*(k))) "
           "-Dprmt_b32(a,b,s)=((uint)(PRMT_BYTE(a,b,s,0)|PRMT_BYTE(a,b,s,1)|PRMT_BYTE(a,b,s,2)|PRMT_BYTE(a,b,s,3))) "
           "-Ddp4a(a,b,c)=((c)+SUM4(convert_uint4(as_uchar4((uint)(a)))*convert_uint4(as_uchar4((uint)(b))))) "
           "-Dshf_r_wrap_b32(lo,hi,s)=((uint)((((ulong)(hi)<<32)|(lo))>>((s)&31))) "
           "-Dbfi_b32(a,b,p,l)=(((b)&~(((1u<<(l))-1u)<<(p)))|(((a)&((1u<<(l))-1u))<<(p))) ";
}

// One context, program and kernel built from the plug-in's kernel text on the
// implementation's device; `packed` uploads the matrix two entries a byte, as the
// build's switches then expect.
class DirectKernel {
public:
    DirectKernel(const Implementation& implementation, const std::string& options, bool packed = false)
        : cl_(*api()), packed_(packed) {
        device_ = test::implementation_device(implementation);
        if (device_ == nullptr) return;
        cl_int status = CL_SUCCESS;
        context_ = cl_.clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &status);
        EXPECT_EQ(status, CL_SUCCESS);
        queue_ = cl_.clCreateCommandQueueWithProperties(context_, device_, nullptr, &status);
        EXPECT_EQ(status, CL_SUCCESS);
        const auto source = heavy_hash_source();
        const char* text = source.data();
        const std::size_t length = source.size();
        program_ = cl_.clCreateProgramWithSource(context_, 1, &text, &length, &status);
        status = cl_.clBuildProgram(program_, 1, &device_, options.c_str(), nullptr, nullptr);
        if (status != CL_SUCCESS) {
            std::size_t size = 0;
            cl_.clGetProgramBuildInfo(program_, device_, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
            std::string log(size, '\0');
            cl_.clGetProgramBuildInfo(program_, device_, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
            ADD_FAILURE() << "build with " << options << " failed: " << log;
            return;
        }
        kernel_ = cl_.clCreateKernel(program_, "heavy_hash", &status);
        EXPECT_EQ(status, CL_SUCCESS);
        check_kernel_ = cl_.clCreateKernel(program_, "heavy_hash_check", &status);
        EXPECT_EQ(status, CL_SUCCESS);
    }
    ~DirectKernel() {
        if (check_kernel_) cl_.clReleaseKernel(check_kernel_);
        if (kernel_) cl_.clReleaseKernel(kernel_);
        if (program_) cl_.clReleaseProgram(program_);
        if (queue_) cl_.clReleaseCommandQueue(queue_);
        if (context_) cl_.clReleaseContext(context_);
    }
    bool ok() const { return kernel_ != nullptr; }

    struct Outcome {
        plugin::RunResults found;  // the nonces sorted
        std::vector<std::uint64_t> random_state;
    };

    // One launch over `global` work items.
    Outcome run(const pow::BlockState& state, const pow::Uint256& target, std::uint8_t random_type,
                std::vector<std::uint64_t> random_state, std::uint64_t nonce_mask, std::uint64_t nonce_fixed,
                std::size_t global) {
        const auto matrix = matrix_bytes(matrix_of(state), packed_);
        Outcome out;
        std::vector<std::uint64_t> words(1 + kResultSlots, 0);
        cl_mem header = buffer(state.hash_header.data(), 72);
        cl_mem m = buffer(matrix.data(), matrix.size());
        cl_mem t = buffer(target.limbs.data(), 32);
        cl_mem random = buffer(random_state.data(), random_state.size() * 8);
        cl_mem result = buffer(words.data(), words.size() * 8);
        cl_mem hash = buffer(nullptr, 32);
        const cl_ulong local_size = 1;
        cl_.clSetKernelArg(kernel_, 0, 8, &local_size);
        cl_.clSetKernelArg(kernel_, 1, 8, &nonce_mask);
        cl_.clSetKernelArg(kernel_, 2, 8, &nonce_fixed);
        cl_.clSetKernelArg(kernel_, 3, sizeof(cl_mem), &header);
        cl_.clSetKernelArg(kernel_, 4, sizeof(cl_mem), &m);
        cl_.clSetKernelArg(kernel_, 5, sizeof(cl_mem), &t);
        cl_.clSetKernelArg(kernel_, 6, 1, &random_type);
        cl_.clSetKernelArg(kernel_, 7, sizeof(cl_mem), &random);
        cl_.clSetKernelArg(kernel_, 8, sizeof(cl_mem), &result);
        cl_.clSetKernelArg(kernel_, 9, sizeof(cl_mem), &hash);
        EXPECT_EQ(cl_.clEnqueueNDRangeKernel(queue_, kernel_, 1, nullptr, &global, nullptr, 0, nullptr, nullptr),
                  CL_SUCCESS);
        EXPECT_EQ(
            cl_.clEnqueueReadBuffer(queue_, result, CL_TRUE, 0, words.size() * 8, words.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
        out.found = results_of(static_cast<std::uint32_t>(words[0]), std::span(words).subspan(1));
        std::sort(out.found.nonces.begin(), out.found.nonces.end());
        out.random_state = random_state;
        EXPECT_EQ(cl_.clEnqueueReadBuffer(queue_, random, CL_TRUE, 0, random_state.size() * 8,
                                          out.random_state.data(), 0, nullptr, nullptr),
                  CL_SUCCESS);
        for (cl_mem b : {header, m, t, random, result, hash}) cl_.clReleaseMemObject(b);
        return out;
    }

    // One launch of heavy_hash_check over `global` work items in groups of `local`;
    // the check words start at `start`.
    pow::Uint256 check(const pow::BlockState& state, std::uint64_t base, std::uint64_t count, std::size_t global,
                       std::size_t local, const pow::Uint256& start = {}) {
        const auto matrix = matrix_bytes(matrix_of(state), packed_);
        pow::Uint256 out = start;
        cl_mem header = buffer(state.hash_header.data(), 72);
        cl_mem m = buffer(matrix.data(), matrix.size());
        cl_mem words = buffer(out.limbs.data(), 32);
        cl_.clSetKernelArg(check_kernel_, 0, 8, &base);
        cl_.clSetKernelArg(check_kernel_, 1, 8, &count);
        cl_.clSetKernelArg(check_kernel_, 2, sizeof(cl_mem), &header);
        cl_.clSetKernelArg(check_kernel_, 3, sizeof(cl_mem), &m);
        cl_.clSetKernelArg(check_kernel_, 4, sizeof(cl_mem), &words);
        EXPECT_EQ(cl_.clEnqueueNDRangeKernel(queue_, check_kernel_, 1, nullptr, &global, &local, 0,
                                             nullptr, nullptr),
                  CL_SUCCESS);
        EXPECT_EQ(cl_.clEnqueueReadBuffer(queue_, words, CL_TRUE, 0, 32, out.limbs.data(), 0, nullptr, nullptr),
                  CL_SUCCESS);
        for (cl_mem b : {header, m, words}) cl_.clReleaseMemObject(b);
        return out;
    }

private:
    cl_mem buffer(const void* data, std::size_t size) {
        cl_int status = CL_SUCCESS;
        cl_mem b = cl_.clCreateBuffer(context_, CL_MEM_READ_WRITE | (data ? CL_MEM_COPY_HOST_PTR : 0), size,
                                      const_cast<void*>(data), &status);
        EXPECT_EQ(status, CL_SUCCESS);
        return b;
    }

    const ClApi& cl_;
    const bool packed_;
    cl_device_id device_ = nullptr;
    cl_context context_ = nullptr;
    cl_command_queue queue_ = nullptr;
    cl_program program_ = nullptr;
    cl_kernel kernel_ = nullptr;
    cl_kernel check_kernel_ = nullptr;
};

// XOR of the processor's values of nonces base .. base + count - 1, XORed into `start`.
pow::Uint256 processor_check(const pow::BlockState& state, std::uint64_t base, std::uint64_t count,
                             pow::Uint256 start = {}) {
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto value = state.calculate_pow(base + i);
        for (std::size_t k = 0; k < 4; ++k) start.limbs[k] ^= value.limbs[k];
    }
    return start;
}

// Launches of the check entry, each against the processor: several work groups,
// work items past the count, a count inside a group, nonces that carry into the
// upper word, a range that ends at the last nonce, and (the last) words that hold
// a value before the launch, which it must XOR into. One group size throughout,
// as the worker does: PoCL compiles the kernel again for every size it meets, at
// a minute or more each here.
constexpr std::size_t kCheckGroup = 64;

void expect_check_launches(DirectKernel& kernel, const pow::BlockState& state) {
    struct Launch {
        std::uint64_t base;
        std::uint64_t count;
        std::size_t global;
        pow::Uint256 start;
    };
    const Launch launches[] = {
        {0, 1, 64, {}},
        {1000, 300, 512, {}},
        {0x00000000fffffff0ull, 40, 256, {}},
        {~0ull - 99, 100, 128, {}},
        {7, 100, 128, pow::Uint256{{1, 2, 3, 0x8000000000000000ull}}},
    };
    for (const auto& launch : launches) {
        SCOPED_TRACE(launch.base);
        EXPECT_EQ(kernel.check(state, launch.base, launch.count, launch.global, kCheckGroup, launch.start),
                  processor_check(state, launch.base, launch.count, launch.start));
    }
}

// A device the worker builds for, and how.
struct GpuBuild {
    const char* name;
    DeviceFacts device;
    bool experimental_amd = false;
    VendorPaths paths = VendorPaths::device;
};

void PrintTo(const GpuBuild& build, std::ostream* out) { *out << build.name; }

DeviceFacts amd_device(const char* name) {
    return {"OpenCL 2.0 AMD-APP (3444.0)", "AMD Accelerated Parallel Processing", std::nullopt, std::nullopt, name};
}
DeviceFacts nvidia_device(cl_uint major, cl_uint minor) {
    return {"OpenCL 3.0 CUDA", "NVIDIA CUDA", major, minor, std::nullopt};
}

// The build's options and definitions, with the instructions written out; the
// generic per-item body also on processor implementations.
std::string build_text(const BuildOptions& build) {
    const bool amd = build.definitions.find("OPENCL_PLATFORM_AMD") != std::string::npos;
    const bool nvidia = build.definitions.find("NVIDIA_CUDA") != std::string::npos;
    return build.options + build.definitions + "-D PROCESSOR_DEVICE=0 " + (amd ? amd_instructions() : "") +
           (nvidia ? nvidia_instructions() : "");
}

class GpuBodyTest : public ::testing::TestWithParam<std::tuple<Implementation, GpuBuild>> {
protected:
    DirectKernel kernel() {
        const auto& [implementation, build] = GetParam();
        const auto options = kernel_build(build.device, build.experimental_amd, build.paths);
        return DirectKernel(implementation, build_text(options), options.packed_matrix);
    }
};

TEST_P(GpuBodyTest, GivesTheProcessorsValues) {
    auto kernel = this->kernel();
    ASSERT_TRUE(kernel.ok());
    for (const auto& v : pow_vectors()) {
        SCOPED_TRACE(v.nonce);
        const auto state = block_state(v.job);
        // nonce_mask 0: all 64 work items test the vector's nonce.
        const auto above = kernel.run(state, plus_one(v.value), 0, {0}, 0, v.nonce, 64);
        EXPECT_EQ(above.found.nonces, std::vector<std::uint64_t>(64, v.nonce));
        const auto equal = kernel.run(state, v.value, 0, {0}, 0, v.nonce, 64);
        EXPECT_TRUE(equal.found.nonces.empty());
    }
}

TEST_P(GpuBodyTest, CheckEntryGivesTheXorOfTheProcessorsValues) {
    auto kernel = this->kernel();
    ASSERT_TRUE(kernel.ok());
    expect_check_launches(kernel, block_state(pow_vectors().front().job));
}

const GpuBuild kGpuBuilds[] = {
    // What an AMD device falls back to: its layout, no vendor instruction.
    {"Generic", amd_device("gfx1030"), false, VendorPaths::generic},
    // NVIDIA's layout, no vendor instruction.
    {"GenericUnpacked", nvidia_device(8, 6), false, VendorPaths::generic},
    {"AmdRdna", amd_device("gfx1030")},
    {"AmdGcn", amd_device("gfx906")},
    {"AmdWithoutDotProducts", amd_device("gfx1010")},
    {"AmdUnlisted", amd_device("Ellesmere")},
    {"NvidiaDp4a", nvidia_device(8, 6)},
    {"NvidiaDp4aPacked", nvidia_device(6, 1), true},
    {"NvidiaWithoutDp4a", nvidia_device(5, 2)},
};

INSTANTIATE_TEST_SUITE_P(Builds, GpuBodyTest,
                         ::testing::Combine(::testing::ValuesIn(kImplementations), ::testing::ValuesIn(kGpuBuilds)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).label) + std::get<1>(info.param).name;
                         });

// The worker's build on these implementations, with the unpacked layout:
// PoCL's processor body, where work item 16b hashes the nonces of work items 16b
// to 16b + 15, and rusticl's per-item body. Lean base 0 and a 16-bit mask make
// work item k test nonce k | fixed, so the values of the launch are known: below
// a target just above the lowest only the lowest is reported, below the 40th
// lowest exactly those 39 (blocks that hold several winners report them all).
// Launches of 2999 work items (the last block has seven) and 4096.
const char* const kPlainBuild = "-cl-std=CL2.0";

class LaunchTest : public ::testing::TestWithParam<std::tuple<Implementation, std::size_t>> {};

TEST_P(LaunchTest, EveryWorkItemTestsItsOwnNonce) {
    const auto& [implementation, global] = GetParam();
    DirectKernel kernel(implementation, kPlainBuild);
    ASSERT_TRUE(kernel.ok());
    const auto state = block_state(pow_vectors().front().job);
    for (const std::uint64_t fixed : {0x5a5a000000000000ull, 0x1234567800000000ull}) {
        SCOPED_TRACE(fixed);
        std::vector<std::pair<pow::Uint256, std::uint64_t>> values;
        for (std::uint64_t k = 0; k < global; ++k) values.emplace_back(state.calculate_pow(k | fixed), k | fixed);
        std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) {
            return pow::Uint256::meets(a.first, b.first) && a.first != b.first;
        });
        const auto found = kernel.run(state, plus_one(values[0].first), 0, {0}, 0xffff, fixed, global);
        EXPECT_EQ(found.found.nonces, std::vector<std::uint64_t>{values[0].second});
        const auto none = kernel.run(state, values[0].first, 0, {0}, 0xffff, fixed, global);
        EXPECT_TRUE(none.found.nonces.empty());

        std::vector<std::uint64_t> lowest;
        for (std::size_t i = 0; i < 39; ++i) lowest.push_back(values[i].second);
        std::sort(lowest.begin(), lowest.end());
        const auto many = kernel.run(state, values[39].first, 0, {0}, 0xffff, fixed, global);
        EXPECT_EQ(many.found.nonces, lowest);
    }
}

INSTANTIATE_TEST_SUITE_P(Launches, LaunchTest,
                         ::testing::Combine(::testing::ValuesIn(kImplementations),
                                            ::testing::Values(std::size_t{2999}, std::size_t{4096})),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).label) +
                                    std::to_string(std::get<1>(info.param));
                         });

class ImplementationTest : public ::testing::TestWithParam<Implementation> {};

TEST_P(ImplementationTest, CheckRunsStopAtTheCount) {
    DirectKernel kernel(GetParam(), kPlainBuild);
    ASSERT_TRUE(kernel.ok());
    const auto state = block_state(pow_vectors().front().job);
    expect_check_launches(kernel, state);
    // A count that ends inside a block of sixteen, over many groups.
    EXPECT_EQ(kernel.check(state, 5, 2999, 3072, kCheckGroup), processor_check(state, 5, 2999));
}

TEST_P(ImplementationTest, XoshiroAdvancesTheStatesOfTheLaunchOnly) {
    // 37 work items, states for 48: the block of the last work items must stop at 37.
    DirectKernel kernel(GetParam(), kPlainBuild);
    ASSERT_TRUE(kernel.ok());
    const auto state = block_state(pow_vectors().front().job);
    std::vector<Xoshiro256> generators(48);
    std::vector<std::uint64_t> words;
    for (std::size_t k = 0; k < generators.size(); ++k) {
        generators[k].s = {0x9e3779b97f4a7c15ull * (k + 1), k + 2, 0x5555ull << k % 40, ~k};
        words.insert(words.end(), generators[k].s.begin(), generators[k].s.end());
    }
    const auto out = kernel.run(state, kMaxTarget, 1, words, ~0ull, 0, 37);
    std::vector<std::uint64_t> outputs;
    std::vector<std::uint64_t> expected;
    for (std::size_t k = 0; k < generators.size(); ++k) {
        if (k < 37) outputs.push_back(generators[k].next());
        expected.insert(expected.end(), generators[k].s.begin(), generators[k].s.end());
    }
    EXPECT_EQ(out.random_state, expected);
    std::sort(outputs.begin(), outputs.end());
    EXPECT_EQ(out.found.nonces, outputs) << "every work item of the launch reports the first output of its state";
}

TEST_P(ImplementationTest, AnyRandomTypeButZeroIsXoshiro) {
    DirectKernel kernel(GetParam(), kPlainBuild);
    ASSERT_TRUE(kernel.ok());
    const auto state = block_state(pow_vectors().front().job);
    for (std::uint8_t random_type : {std::uint8_t{1}, std::uint8_t{7}, std::uint8_t{255}}) {
        SCOPED_TRACE(static_cast<int>(random_type));
        Xoshiro256 g;
        g.s = {0x1111, 0x2222u + random_type, 0x3333, 0x4444};
        const std::vector<std::uint64_t> words(g.s.begin(), g.s.end());
        const auto out = kernel.run(state, kMaxTarget, random_type, words, ~0ull, 0, 1);
        EXPECT_EQ(out.found.nonces, std::vector<std::uint64_t>{g.next()});
        EXPECT_EQ(out.random_state, std::vector<std::uint64_t>(g.s.begin(), g.s.end()));
    }
    // random_type 0 reads the base and leaves it alone; work item 0 tests the base itself.
    const auto lean = kernel.run(state, kMaxTarget, 0, {0x0123456789abcdefull}, ~0ull, 0, 1);
    EXPECT_EQ(lean.found.nonces, std::vector<std::uint64_t>{0x0123456789abcdefull});
    EXPECT_EQ(lean.random_state, std::vector<std::uint64_t>{0x0123456789abcdefull});
}

// The build with device definitions that this device cannot honour: the AMD
// definitions ask for amd_bitalign and AMD instructions that neither processor
// implementation has.
class BuildFallbackTest : public ::testing::TestWithParam<Implementation> {
protected:
    void SetUp() override {
        device_ = test::implementation_device(GetParam());
        ASSERT_NE(device_, nullptr);
        cl_int status = CL_SUCCESS;
        context_ = cl_.clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &status);
        ASSERT_EQ(status, CL_SUCCESS);
        zelvo::log::set_output_for_testing(&log_);
    }
    void TearDown() override {
        zelvo::log::set_output_for_testing(nullptr);
        if (context_) cl_.clReleaseContext(context_);
    }

    const ClApi& cl_ = *api();
    cl_device_id device_ = nullptr;
    cl_context context_ = nullptr;
    std::ostringstream log_;
};

TEST_P(BuildFallbackTest, DefinitionsThatBreakTheBuildAreDroppedAfterAWarning) {
    std::string definitions = "-DPORTABLE_COMPUTING_LANGUAGE -D OPENCL_PLATFORM_AMD -D __gfx1030__ ";
    auto program =
        build_kernel_program(cl_, context_, device_, "dev", "-cl-std=CL2.0 ", definitions, heavy_hash_source());
    ASSERT_TRUE(program.ok()) << program.error().display();
    EXPECT_TRUE(definitions.empty()) << "the build in use has none";
    const std::string log = log_.str();
    EXPECT_NE(log.find("Build OpenCL with -cl-std=CL2.0 -DPORTABLE_COMPUTING_LANGUAGE -D OPENCL_PLATFORM_AMD -D "
                       "__gfx1030__ "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("WARN  zelvoopencl::worker] Building the kernel with -DPORTABLE_COMPUTING_LANGUAGE -D "
                       "OPENCL_PLATFORM_AMD -D __gfx1030__ failed ("),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("). Building the plain kernel instead."), std::string::npos) << log;
}

TEST_P(BuildFallbackTest, AFailedBuildWithoutDefinitionsCarriesTheBuildLog) {
    std::string definitions;
    auto program = build_kernel_program(cl_, context_, device_, "dev", "-D OPENCL_PLATFORM_AMD ", definitions,
                                        heavy_hash_source());
    ASSERT_FALSE(program.ok());
    const std::string text = program.error().display();
    EXPECT_EQ(text.rfind("dev::Program::create_and_build_from_source failed: ", 0), 0u) << text;
    EXPECT_NE(text.find("amd_bitalign"), std::string::npos) << "the build log names the problem: " << text;
    EXPECT_EQ(log_.str().find("Building the plain kernel instead"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Implementations, ImplementationTest, ::testing::ValuesIn(kImplementations),
                         [](const auto& info) { return std::string(info.param.label); });
INSTANTIATE_TEST_SUITE_P(Implementations, BuildFallbackTest, ::testing::ValuesIn(kImplementations),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zelvo::opencl
