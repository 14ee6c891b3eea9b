// The plug-in's options and its choice of platform and devices, through the
// library as the miner loads it, on the machine's OpenCL platform (PoCL: one
// processor device, not an AMD vendor).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <variant>

#include "lib/cl_info.hpp"
#include "lib/cl_library.hpp"
#include "lib/plugin.hpp"
#include "opencl_test_support.hpp"
#include "worker/worker.hpp"

namespace zelvo::opencl {
namespace {

using test::LoadedPlugin;

// Finds an option by its id rather than its long name. The pointer leads into the definition's own
// list, so it must not outlive that definition; nullptr means no option has the id.
const OptionSpec* find_option(const CommandDefinition& d, const std::string& id) {
    for (const auto& o : d.options)
        if (o.id == id) return &o;
    return nullptr;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own LoadedPlugin.
// Within one test the cases share it, and each apply has to replace the choice made by the one
// before.
class PluginOptionsTest : public ::testing::Test {
protected:
    LoadedPlugin loaded;

    // The count apply_options returned, or the error's text.
    std::variant<std::size_t, std::string> apply(const std::vector<std::string>& args) {
        // The error is looked for first, because std::get on the count throws
        // std::bad_variant_access when the variant holds something else.
        auto result = loaded.plugin().apply_options(loaded.parse(args));
        if (auto* err = std::get_if<plugin::PluginErrorPtr>(&result)) return (*err)->display();
        return std::get<std::size_t>(result);
    }

    std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (const auto& f : loaded.plugin().worker_factories()) out.push_back(f->label());
        return out;
    }

    // Asks OpenCL directly for the first device of the first platform, the pair that platform 0
    // and device 0 choose. at(0) throws when the platform lists no device, so the test fails there
    // instead of reading past the end.
    static std::string device_name() {
        const ClApi* cl = api();
        cl_platform_id platform = nullptr;
        cl->clGetPlatformIDs(1, &platform, nullptr);
        auto devices = platform_devices(*cl, platform);
        return device_display_name(*cl, devices.value.at(0));
    }
};

TEST_F(PluginOptionsTest, AppendsTheEightOptionsInOrderAfterTheMinersOwn) {
    // The miner's own options are counted at run time, so adding one to the miner does not disturb
    // this test; only the plug-in's eight and their order are fixed.
    const auto own = zelvo::cli::command_definition().options.size();
    const auto& options = loaded.definition.options;
    // Stops the test on a wrong count, since the loop below indexes up to own + 7.
    ASSERT_EQ(options.size(), own + 8);
    const char* names[] = {"opencl-platform", "opencl-device", "opencl-workload", "opencl-workload-absolute",
                           "opencl-enable", "opencl-amd-disable", "experimental-amd", "opencl-nonce-gen"};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(options[own + i].long_name, names[i]);
        EXPECT_EQ(options[own + i].short_name, 0);
    }
    const auto* nonce_gen = find_option(loaded.definition, "opencl-nonce-gen");
    ASSERT_NE(nonce_gen, nullptr);
    EXPECT_EQ(nonce_gen->default_value, "lean");
    EXPECT_NE(nonce_gen->help, nonce_gen->long_help);
    EXPECT_EQ(find_option(loaded.definition, "opencl-device")->value_name, "OPENCL_DEVICE");
    EXPECT_TRUE(find_option(loaded.definition, "opencl-workload")->multiple);
    EXPECT_TRUE(find_option(loaded.definition, "opencl-enable")->value_name.empty());
}

// Only the parser runs here, with the plug-in's options in its definition; apply_options is not
// called. A refused value must therefore end the parse itself, with exit status 2.
TEST_F(PluginOptionsTest, TheParserAppliesTheValueChecks) {
    struct Case {
        std::vector<std::string> args;
        const char* reason;  // nullptr: accepted
    };
    // "Lean" is refused although "lean" is the default, so case matters. A leading plus sign is
    // accepted. 65536 is one more than an unsigned 16-bit number holds. In "0,x" the good first
    // entry does not save the bad second one.
    const Case cases[] = {
        {{"--opencl-nonce-gen", "Lean"}, "Unknown string"},
        {{"--opencl-nonce-gen", "xoshiro"}, nullptr},
        {{"--opencl-platform", "+0"}, nullptr},
        {{"--opencl-platform", "65536"}, "number too large to fit in target type"},
        {{"--opencl-device", "0,x"}, "invalid digit found in string"},
        {{"--opencl-workload", "fast"}, "invalid float literal"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> line = {"zelvo_miner", "--mining-address", "zelvo:test"};
        line.insert(line.end(), c.args.begin(), c.args.end());
        auto parsed = zelvo::cli::parse(loaded.definition, line);
        if (c.reason == nullptr) {
            EXPECT_TRUE(std::holds_alternative<ParsedOptions>(parsed)) << c.args[0] << " " << c.args[1];
        } else {
            auto* exit = std::get_if<zelvo::cli::ParseExit>(&parsed);
            ASSERT_NE(exit, nullptr) << c.args[0] << " " << c.args[1];
            EXPECT_EQ(exit->status, 2);
            // Only the reason is searched for, so the text the parser puts around it may change.
            EXPECT_NE(exit->text.find(c.reason), std::string::npos) << exit->text;
        }
    }
}

// Naming a device or a workload does not switch the plug-in on by itself. Staying disabled is a
// success with a count of 0, not an error.
TEST_F(PluginOptionsTest, StaysDisabledWithoutOptionsOnAPlatformThatIsNotAmd) {
    EXPECT_FALSE(loaded.plugin().is_enabled());
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--opencl-device", "0"},
                             std::vector<std::string>{"--opencl-workload", "2"}}) {
        // Comparing whole variants checks the kind as well as the value: an error text never
        // equals a count, and the call needs no unpacking first.
        EXPECT_EQ(apply(args), (std::variant<std::size_t, std::string>{std::size_t{0}}));
        EXPECT_FALSE(loaded.plugin().is_enabled());
        EXPECT_TRUE(loaded.plugin().worker_factories().empty());
    }
}

// Either --opencl-enable or an explicit platform is enough to switch the plug-in on, and
// --opencl-amd-disable cancels neither.
TEST_F(PluginOptionsTest, ChoosesThePlatformAndItsDevices) {
    const std::string name = device_name();
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> labels;
    };
    // A device named twice gives two workers. The number in a label is the position in the chosen
    // list, not the device's index: "0,0" gives #0 and #1 on the same device. Repeating the option
    // adds to the list just as commas do.
    const Case cases[] = {
        {{"--opencl-enable"}, {"#0 " + name}},
        {{"--opencl-platform", "0"}, {"#0 " + name}},
        {{"--opencl-platform", "0", "--opencl-amd-disable"}, {"#0 " + name}},
        {{"--opencl-enable", "--opencl-amd-disable"}, {"#0 " + name}},
        {{"--opencl-enable", "--opencl-device", "0,0"}, {"#0 " + name, "#1 " + name}},
        {{"--opencl-enable", "--opencl-device", "0", "--opencl-device", "0", "--opencl-device", "0"},
         {"#0 " + name, "#1 " + name, "#2 " + name}},
    };
    for (const auto& c : cases) {
        // The first case has a single argument, so the second is read only where there is one.
        SCOPED_TRACE(c.args.size() > 1 ? c.args[0] + " " + c.args[1] : c.args[0]);
        EXPECT_EQ(apply(c.args), (std::variant<std::size_t, std::string>{c.labels.size()}));
        EXPECT_TRUE(loaded.plugin().is_enabled());
        EXPECT_EQ(labels(), c.labels);
        EXPECT_EQ(labels(), c.labels) << "worker_factories gives a fresh equal list each time";
    }
}

// Indices count from 0, so the number of platforms is itself the first index out of range: with
// one platform installed, the test asks for platform 1.
TEST_F(PluginOptionsTest, IndicesBeyondThePlatformsOrDevicesAreReported) {
    // The machine may have more than one OpenCL implementation installed.
    cl_uint platforms = 0;
    ASSERT_EQ(api()->clGetPlatformIDs(0, nullptr, &platforms), CL_SUCCESS);
    const auto platform = apply({"--opencl-platform", std::to_string(platforms)});
    ASSERT_TRUE(std::holds_alternative<std::string>(platform));
    EXPECT_EQ(std::get<std::string>(platform),
              fmt::format("OpenCL platform {} does not exist: {} platform{} found (counted from 0)", platforms,
                          platforms, platforms == 1 ? "" : "s"));

    // Device 0 exists, yet the whole choice is refused because of the 1 after it, and the message
    // names the entry at fault.
    const auto device = apply({"--opencl-enable", "--opencl-device", "0,1"});
    ASSERT_TRUE(std::holds_alternative<std::string>(device));
    EXPECT_EQ(std::get<std::string>(device),
              "OpenCL device 1 does not exist on platform 0: 1 device found (counted from 0)");
}

TEST_F(PluginOptionsTest, WorkloadsGiveEachDeviceItsBatchSize) {
    // Ratio mode: workload x compute units x maximum work-group size.
    const ClApi* cl = api();
    cl_platform_id platform = nullptr;
    ASSERT_EQ(cl->clGetPlatformIDs(1, &platform, nullptr), CL_SUCCESS);
    cl_device_id device = platform_devices(*cl, platform).value.at(0);
    const auto units = device_value<cl_uint>(*cl, device, CL_DEVICE_MAX_COMPUTE_UNITS).value;
    const auto group = device_value<std::size_t>(*cl, device, CL_DEVICE_MAX_WORK_GROUP_SIZE).value;
    // The product is rounded to float before the multiplication and the result is cut to a whole
    // number. With 8 units and a group size of 4096, 0.25 x 32768 gives 8192. Float holds whole
    // numbers exactly only up to 2^24, so computing in double could give another count for large
    // products.
    const auto ratio = static_cast<std::uint64_t>(0.25f * static_cast<float>(units * group));

    struct Case {
        std::vector<std::string> args;
        std::vector<std::uint64_t> batch;
    };
    // An absolute workload is cut, not rounded: 300.9 becomes 300. With fewer workloads than
    // devices the last one is repeated, so 256,128 over three devices gives 256, 128, 128. The
    // absolute flag without a workload has nothing to act on and leaves the default.
    const Case cases[] = {
        {{"--opencl-workload-absolute", "--opencl-workload", "1000"}, {1000}},
        {{"--opencl-workload-absolute", "--opencl-workload", "300.9"}, {300}},
        {{"--opencl-device", "0,0,0", "--opencl-workload-absolute", "--opencl-workload", "256,128"}, {256, 128, 128}},
        {{"--opencl-workload", "0.25"}, {ratio}},
        // No workload: sized by time, up to the default ratio (the size checks may
        // take before the first launch).
        {{}, {std::uint64_t{units} * group * 512}},
        {{"--opencl-workload-absolute"}, {std::uint64_t{units} * group * 512}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // Put in front of every case so that the one without arguments also gets a device;
        // otherwise the plug-in would stay disabled with a count of 0.
        args.insert(args.begin(), "--opencl-enable");
        ASSERT_EQ(apply(args), (std::variant<std::size_t, std::string>{c.batch.size()}));
        auto factories = loaded.plugin().worker_factories();
        ASSERT_EQ(factories.size(), c.batch.size());
        for (std::size_t i = 0; i < factories.size(); ++i) {
            EXPECT_EQ(factories[i]->create_worker()->batch_size(), c.batch[i]) << "device " << i;
        }
    }
}

// Both workloads pass the option checks and yield a factory; the failure comes only when the
// worker is built. 1e30 lies far above 2^64, about 1.8e19, and ends as the largest 64-bit count.
TEST_F(PluginOptionsTest, AWorkerThatCannotBeBuiltThrowsItsReason) {
    // xoshiro keeps 32 bytes per nonce: 0 nonces ask OpenCL for an empty buffer,
    // which it refuses; 2^64 - 1 nonces do not even have a byte count.
    for (const char* workload : {"0", "1e30"}) {
        SCOPED_TRACE(workload);
        ASSERT_EQ(apply({"--opencl-enable", "--opencl-workload-absolute", "--opencl-workload", workload,
                         "--opencl-nonce-gen", "xoshiro"}),
                  (std::variant<std::size_t, std::string>{std::size_t{1}}));
        // The factory is moved out because the list it came in is gone at the end of this
        // statement.
        auto factory = std::move(loaded.plugin().worker_factories().at(0));
        // EXPECT_THROW would check only the exception's type; catching it here lets the text be
        // compared too.
        try {
            factory->create_worker();
            ADD_FAILURE() << "expected the buffer failure";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Buffer allocation failed: CL_INVALID_BUFFER_SIZE");
        }
    }
}

// ---- without an OpenCL library ----------------------------------------------

const ClApi* missing_library() {
    // Loaded once, on the first call, and kept for later ones. The false leaves out the system's
    // library name, so the lookup fails even on a machine that has OpenCL.
    static LoadResult result = load_library(library_candidates("/nonexistent/libOpenCL.so.1", false));
    return result.api;
}

TEST(OpenClLibraryTest, WithoutALibraryApplyOptionsNamesTheMissingLibraryEvenWithoutOptions) {
    LoadedPlugin loaded;  // for the parser's definition
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--opencl-enable"}}) {
        // A new plug-in for each case, so that being enabled in one cannot carry over to the next.
        OpenClPlugin plugin(&missing_library);
        auto result = plugin.apply_options(loaded.parse(args));
        auto* err = std::get_if<plugin::PluginErrorPtr>(&result);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ((*err)->display(),
                  "no OpenCL library on this computer (OpenCL.dll on Windows, libOpenCL.so.1 on Linux): the graphics "
                  "card's driver brings it");
        EXPECT_EQ(plugin.is_enabled(), !args.empty()) << "enabled is decided before the library is needed";
        EXPECT_TRUE(plugin.worker_factories().empty());
    }
}

TEST(OpenClLibraryTest, LoadingTriesTheListedPathsThenReportsWhatFailed) {
    // The empty entry between the two semicolons is dropped, so the failure lists just two paths.
    const auto missing = load_library(library_candidates("/nonexistent/a.so;;/nonexistent/b.so", false));
    EXPECT_EQ(missing.api, nullptr);
    EXPECT_EQ(missing.failure.status, kDlopenRuntimeLoadFailed);
    EXPECT_EQ(status_name(missing.failure.status), "DLOPEN_RUNTIME_LOAD_FAILED");
    EXPECT_EQ(missing.failure.detail, "could not open /nonexistent/a.so, /nonexistent/b.so");

    // A library that opens but lacks the entry points is refused as a whole.
    const auto wrong = load_library({"/nonexistent/a.so", "libm.so.6"});
    EXPECT_EQ(wrong.api, nullptr);
    EXPECT_EQ(wrong.failure.status, kDlopenFunctionNotAvailable);
    EXPECT_EQ(status_name(wrong.failure.status), "DLOPEN_FUNCTION_NOT_AVAILABLE");
    EXPECT_EQ(wrong.failure.detail, "libm.so.6 has no clGetPlatformIDs");

    // Listed paths come first; the first library that serves is taken.
    const auto found = load_library({"/nonexistent/a.so", "libm.so.6", "libOpenCL.so.1"});
    // Neither the path that does not open nor the library without the entry points ends the
    // search.
    ASSERT_NE(found.api, nullptr);
    EXPECT_EQ(found.api->path, "libOpenCL.so.1");
    cl_uint platforms = 0;
    EXPECT_EQ(found.api->clGetPlatformIDs(0, nullptr, &platforms), CL_SUCCESS);
    EXPECT_GE(platforms, 1u);
}

// The order of the list is the order of trying, with the system's library last unless the second
// argument is false. Empty entries, also after a final semicolon, are skipped.
TEST(OpenClLibraryTest, CandidatesComeFromTheSemicolonListThenTheSystem) {
    EXPECT_EQ(library_candidates(""), (std::vector<std::string>{"libOpenCL.so.1"}));
    EXPECT_EQ(library_candidates("a.so;;b.so;"), (std::vector<std::string>{"a.so", "b.so", "libOpenCL.so.1"}));
    EXPECT_EQ(library_candidates("/x/lib.so", false), (std::vector<std::string>{"/x/lib.so"}));
}

TEST(OpenClLibraryTest, StatusesAreShownByTheirHeaderNames) {
    // -2000 and -2001 are the loader's own statuses, shown like OpenCL's. -20 falls in a gap of
    // the header's numbering and 1 is positive, which no OpenCL error is, so both get the fallback
    // name.
    const std::pair<cl_int, const char*> cases[] = {
        {CL_SUCCESS, "CL_SUCCESS"},
        {CL_DEVICE_NOT_FOUND, "CL_DEVICE_NOT_FOUND"},
        {CL_OUT_OF_HOST_MEMORY, "CL_OUT_OF_HOST_MEMORY"},
        {CL_INVALID_VALUE, "CL_INVALID_VALUE"},
        {CL_MAX_SIZE_RESTRICTION_EXCEEDED, "CL_MAX_SIZE_RESTRICTION_EXCEEDED"},
        {-1001, "CL_PLATFORM_NOT_FOUND_KHR"},
        {-2000, "DLOPEN_RUNTIME_LOAD_FAILED"},
        {-2001, "DLOPEN_FUNCTION_NOT_AVAILABLE"},
        {-20, "UNKNOWN_ERROR"},
        {1, "UNKNOWN_ERROR"},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(status_name(code), name) << code;
}

}  // namespace
}  // namespace zelvo::opencl
