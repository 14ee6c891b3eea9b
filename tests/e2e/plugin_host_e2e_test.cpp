// The miner with a plug-in beside it: a private copy of zelvo_miner in a scratch
// directory, with the test plug-in copied next to it under the OpenCL plug-in's name.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin_host/plugin_host.hpp"
#include "support/child_process.hpp"
#include "support/miner_api.hpp"
#include "support/miner_copy.hpp"
#include "support/text_search.hpp"

namespace fs = std::filesystem;

namespace {

using zelvo::test::ChildOptions;
using zelvo::test::ChildProcess;
using zelvo::test::contains;
using zelvo::test::count_of;
using zelvo::test::MinerCopy;
using zelvo::test::Output;
using zelvo::test::RunOptions;
using zelvo::test::RunResult;
using namespace std::chrono_literals;

using zelvo::plugin_host::plugin_warning;
using zelvo::plugin_host::PluginStep;

// From `cwd`, stopped once `stop_at` is on stderr (when given) or after 20 s.
RunOptions run_options(const fs::path& cwd, std::string stop_at) {
    RunOptions options;
    options.cwd = cwd;
    options.stop_at = std::move(stop_at);
    options.timeout = 20s;
    return options;
}

// A scratch directory holding a copy of the miner; removed at the end of the test.
class MinerWithPlugin : public ::testing::Test {
protected:
    // Copies the test plug-in next to the miner copy and returns the full path, which tests
    // compare with the paths in the miner's log. fs::copy_file throws when the target exists, so a
    // test can place each name once.
    std::string place_plugin(const std::string& name) {
        fs::copy_file(ZELVO_TEST_PLUGIN_LOGGING_COPY, copy_.dir() / name);
        return (copy_.dir() / name).string();
    }
    std::string miner() const { return copy_.program().string(); }

    // Runs the copy (or `program`) from the scratch root; with `stop_at`, it is
    // stopped once that text is on stderr (the miner does not end by itself once
    // it mines).
    RunResult run(const std::vector<std::string>& args, std::string stop_at = {}) const {
        // The working directory is the scratch root, not the directory of the program, so a
        // plug-in placed by place_plugin is found through the executable's own path and not
        // through the current directory.
        return copy_.run(args, run_options(root_, std::move(stop_at)));
    }
    // Both helpers leave the child running under the caller's control, where run() waits for the
    // end or for its stop text. The return is a prvalue, so the child is built directly in the
    // caller's variable and nothing has to be moved.
    ChildProcess start(const std::string& program, const std::vector<std::string>& args) const {
        return ChildProcess(argv_of(program, args), child_options());
    }
    // The same child on the heap, for a fixture that holds it as a member and starts it after its
    // own construction.
    std::unique_ptr<ChildProcess> start_owned(const std::string& program, const std::vector<std::string>& args) const {
        return std::make_unique<ChildProcess>(argv_of(program, args), child_options());
    }

    // Options that start the miner against a port nobody listens on.
    static std::vector<std::string> start_options(std::vector<std::string> more) {
        // Test-specific options come after the common ones. A miner started this way gets no work,
        // which is enough for tests that look at plug-in loading and start-up messages.
        std::vector<std::string> args = {"--mining-address", "zelvomine1test", "--pool", "127.0.0.1:9"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    static std::vector<std::string> argv_of(const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    ChildOptions child_options() const {
        ChildOptions options;
        options.cwd = root_;
        // Keeps stdout and stderr apart: the bridge reports on stdout and the miner logs on
        // stderr, and the tests search one or the other by name.
        options.merge_output = false;
        return options;
    }

    // Must stay declared before root_ and dir_: members are initialised in declaration order and
    // both read from it. It is also destroyed after them.
    MinerCopy copy_;
    const fs::path root_ = copy_.root();
    const fs::path dir_ = copy_.dir();
};

// Help has to come out with status 0 and an empty stderr although a plug-in was loaded to produce
// it, so loading may not log anything there.
TEST_F(MinerWithPlugin, HelpListsThePluginOptionsAndTheParserAppliesTheirChecks) {
    place_plugin("libzelvoopencl.so");

    const RunResult help = run({"--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.err, "");
    for (const char* part : {"--test-enable", "--test-workers <COUNT>",
                             "Number of test devices, each driven by a device thread of its own [default: 1]",
                             "[possible values: search, wrong-nonce, wait-fail, read-fail, throw-create, wrong-check, "
                             "wrong-vendor, no-check]",
                             "--test-tag <TAG>..."})
        EXPECT_TRUE(contains(help.out, part)) << part << "\n" << help.out;

    // The plug-in's option goes through the miner's own parser: 70000 is refused as out of range
    // with status 2, the usage-error status, so no stop text is needed to end this run.
    const RunResult bad = run(start_options({"--test-workers", "70000"}));
    EXPECT_EQ(bad.status, 2) << bad.err;
    EXPECT_TRUE(contains(bad.err, "number too large to fit in target type")) << bad.err;
}

// Puts a good and an unloadable library side by side. Both names, with and without the "lib"
// prefix, are taken as plug-ins: both are listed, but the workers come from the good one alone.
TEST_F(MinerWithPlugin, BrokenLibraryIsWarnedAboutListedAndSkipped) {
    const std::string good = place_plugin("libzelvoopencl.so");
    const std::string broken = (dir_ / "zelvoopencl.so").string();
    // Plain text under a library's name, which the dynamic loader refuses to open.
    std::ofstream(broken) << "not a library\n";
    std::string listed;
    // The order of a directory iteration is unspecified, so the expected list is built by
    // iterating the same directory instead of being written down. The miner itself is the one
    // entry left out; any further file put into this directory would be expected in the list too.
    for (const auto& entry : fs::directory_iterator(dir_)) {
        const std::string path = entry.path().string();
        if (path != miner()) listed += (listed.empty() ? "\"" : ", \"") + path + "\"";
    }

    // The stop text is the end of the "Plugins found N workers" line, so the miner is stopped as
    // soon as the count is known.
    const RunResult run_out = run(start_options({"--test-enable", "--test-workers", "3"}), "workers\n");

    // The detail ends after the path and colon because the rest is the dynamic loader's own text,
    // which differs between systems.
    const std::string warning = plugin_warning(PluginStep::Loading, broken, broken + ": ");
    // rfind with position 0 can match at the start alone, so this requires the warning to be the
    // very first thing on stderr.
    EXPECT_EQ(run_out.err.rfind(warning, 0), 0u) << run_out.err;
    EXPECT_TRUE(contains(run_out.err, "] Found plugins: [" + listed + "]\n")) << run_out.err;
    EXPECT_TRUE(contains(run_out.err, "] Plugins found 3 workers\n")) << run_out.err;
    EXPECT_FALSE(contains(run_out.err, "Failed loading plugin " + good)) << run_out.err;
}

// A plug-in that refuses its options contributes no workers. With no --threads given either, the
// miner has nothing to run and ends by itself with status 1, which is why run() gets no stop text
// here.
TEST_F(MinerWithPlugin, RefusedOptionsCountNoWorkersAndStartUpEndsCleanly) {
    place_plugin("zelvoopencl.so");

    // Mixes both ways of giving a list: "x,y" is split at the comma and the repeated option is
    // appended, so the plug-in reports [x,y,z] in command-line order.
    const RunResult out =
        run(start_options({"--test-enable", "--test-apply", "fail", "--test-tag", "x,y", "--test-tag", "z"}));

    EXPECT_EQ(out.err.rfind(plugin_warning(PluginStep::Options, "Test Worker", "test options refused [x,y,z]\n"), 0),
              0u)
        << out.err;
    EXPECT_TRUE(contains(out.err, "] Plugins found 0 workers\n")) << out.err;
    // The registry is released on the way out (plug-in objects, then libraries).
    EXPECT_TRUE(contains(out.err, "Error: \"No workers specified\"")) << out.err;
    EXPECT_EQ(out.status, 1) << out.err;
}

// An exception from the plug-in is reported by the same kind of warning as a refusal. The
// processor thread asked for with --threads 1 gives the miner a worker, so start-up does not end
// with "No workers specified" and the run needs a stop text.
TEST_F(MinerWithPlugin, ThrowingApplyOptionsDoesNotStopTheMiner) {
    place_plugin("libzelvoopencl.so");

    const RunResult out =
        run(start_options({"--test-enable", "--test-apply", "throw", "--threads", "1"}), "workers\n");

    EXPECT_TRUE(
        contains(out.err, plugin_warning(PluginStep::Options, "Test Worker", "test plugin threw from apply_options\n")))
        << out.err;
    EXPECT_TRUE(contains(out.err, "] Plugins found 0 workers\n")) << out.err;
}

TEST_F(MinerWithPlugin, NonUtf8ExecutableDirectoryLooksInTheCurrentDirectory) {
    // The byte 0xff occurs in no valid UTF-8 text, so the executable's directory cannot be turned
    // into a UTF-8 string.
    const fs::path odd = root_ / "bin\xff";
    fs::create_directory(odd);
    fs::copy_file(miner(), odd / "zelvo_miner");
    fs::permissions(odd / "zelvo_miner", fs::perms::owner_all);
    fs::copy_file(ZELVO_TEST_PLUGIN_LOGGING_COPY, odd / "libzelvoopencl.so");  // not looked at
    place_plugin("libzelvoopencl.so");

    // Built by hand because run() fixes the working directory at the scratch root, while this test
    // has to start in dir_, where the plug-in to be found lies.
    std::vector<std::string> argv = {(odd / "zelvo_miner").string()};
    for (auto& arg : start_options({"--test-enable"})) argv.push_back(arg);
    const RunResult out = zelvo::test::run_program(argv, run_options(dir_, "workers\n"));

    // The "./" prefix is the proof: a plug-in found beside the executable would be listed with its
    // full path, as in the tests above.
    EXPECT_TRUE(contains(out.err, "] Found plugins: [\"./libzelvoopencl.so\"]\n")) << out.err;
    EXPECT_TRUE(contains(out.err, "] Plugins found 1 workers\n")) << out.err;
}

// ---- the benchmark with test devices ---------------------------------------------

// The table row of a worker (stdout), found by its label.
std::string table_row(const std::string& out, const std::string& label) {
    // Walks the text line by line; a last line without a newline is still examined before the loop
    // ends.
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // The two spaces are the gap between columns and keep one label from matching a longer
        // one: "#1 Test Device 1" does not match a row for "#1 Test Device 10".
        if (line.starts_with(label + "  ")) return line;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    // No row gives an empty string, which then fails the caller's check of how the row ends.
    return {};
}

// Runs the benchmark with one processor thread and scripted devices, then compares each device's
// table row with the check value taken from the processor's row. One device that is wrong or gives
// no value is enough for exit status 1.
TEST_F(MinerWithPlugin, BenchmarkComparesEveryDeviceWithThePortablePath) {
    place_plugin("libzelvoopencl.so");
    struct Case {
        std::string name;
        std::vector<std::string> device_args;
        int status;
        std::vector<std::string> device_verdicts;  // per device, in label order
        std::string log;                           // in the miner's stderr, when set
    };
    // A FAULTY device did answer, with a wrong value; a "failed:" device gave none, and its row
    // carries the reason. The log text of the wrong value stops before the value itself.
    const Case cases[] = {
        {"right devices", {"--test-workers", "2"}, 0, {"ok", "ok"}, ""},
        {"a wrong check value", {"--test-mode", "wrong-check"}, 1, {"FAULTY"},
         "ERROR zelvo_miner::bench] #0 Test Device 0: check value "},
        {"no benchmark support", {"--test-mode", "no-check"}, 1, {"failed: no benchmark support"},
         "ERROR zelvo_miner::bench] #0 Test Device 0: no check value: no benchmark support\n"},
        {"no worker", {"--test-mode", "throw-create"}, 1, {"failed: test device refused to start"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--bench", "3000", "-t", "1", "--test-enable"};
        args.insert(args.end(), c.device_args.begin(), c.device_args.end());
        // No stop text: a benchmark ends by itself, and its exit status is part of what is tested.
        const RunResult out = run(args);
        EXPECT_EQ(out.status, c.status) << out.err;

        const std::string cpu = table_row(out.out, "cpu");
        EXPECT_TRUE(cpu.ends_with("  ok")) << out.out;
        // The row ends with the 64-character check value, two spaces and "ok", so the value starts
        // 4 + 64 characters before the end: in a row of 100 characters it is characters 32 to 95.
        const std::string check = cpu.substr(cpu.size() - 4 - 64, 64);  // the processor agrees with the reference
        EXPECT_NE(out.out.find(", 1 thread, "), std::string::npos) << out.out;
        // The reference line must end in the same value, so the device rows below are compared
        // with something the portable path confirmed.
        EXPECT_NE(out.out.find("s: " + check + "\n"), std::string::npos) << "the reference line\n" << out.out;
        for (std::size_t i = 0; i < c.device_verdicts.size(); ++i) {
            // The index appears twice, as the device's number and in the test device's name: the
            // second one is "#1 Test Device 1".
            const std::string label = "#" + std::to_string(i) + " Test Device " + std::to_string(i);
            const std::string row = table_row(out.out, label);
            EXPECT_TRUE(row.ends_with("  " + c.device_verdicts[i])) << row << "\n" << out.out;
            if (c.device_verdicts[i] == "ok") {
                EXPECT_NE(row.find(check), std::string::npos) << row;
            } else if (c.device_verdicts[i] == "FAULTY") {
                // A faulty row must not contain the right value; it has to show what the device
                // really computed.
                EXPECT_EQ(row.find(check), std::string::npos) << row;
            }
        }
        if (!c.log.empty()) {
            EXPECT_TRUE(contains(out.err, c.log)) << out.err;
        }
    }
}

// ---- mining with scripted test devices against the local pool bridge ----------

struct MiningCase {
    // One scripted failure or success: what to pass to both programs, and what their output must
    // and must not contain.
    std::string name;
    std::vector<std::string> miner_args;   // after the plug-in and pool options
    std::vector<std::string> bridge_args;  // after port, difficulty and time limit
    std::string expected;                  // in the miner's log ...
    std::size_t times = 1;                 // ... at least this often
    std::string forbidden;                 // never in the miner's log
    std::string bridge_expected;           // in the bridge's report, when set
};

enum class Stream { out, err };

// The bridge is started with port 0, so its real port is known from this line alone. Group 1 is
// address and port together, in the form --pool takes.
const std::regex kListening("listening on (127\\.0\\.0\\.1:[0-9]+)");

// The groups of the first match of `pattern` on one stream of `child` (whole
// match first), once there is one; nothing after the timeout. Copied while the
// output is locked: the reader goes on appending to it.
std::vector<std::string> wait_for_match(const ChildProcess& child, const std::regex& pattern, Stream stream,
                                        std::chrono::milliseconds timeout) {
    // Filled by the predicate below through its reference capture. It stays empty unless a match
    // was found, so callers test for empty to detect the timeout.
    std::vector<std::string> groups;
    child.wait_until(
        [&](const Output& o) {
            std::smatch match;
            // Returning false leaves the groups untouched and lets the wait go on as more output
            // arrives.
            if (!std::regex_search(stream == Stream::out ? o.out : o.err, match, pattern)) return false;
            for (const auto& group : match) groups.push_back(group.str());
            return true;
        },
        timeout);
    return groups;
}

// Adds the test plug-in and the bridge to the scratch miner. The bridge runs from the build
// directory; only the miner needs a copy, because the plug-in is looked up beside it.
class MinerMiningWithTestDevices : public MinerWithPlugin {
protected:
    void SetUp() override {
        // Takes the name "libzelvoopencl.so" for every test of this fixture and of those derived
        // from it, so they must not place that name again.
        place_plugin("libzelvoopencl.so");
    }
    const fs::path bridge_ = fs::path(ZELVO_BIN_DIR) / "zelvo_testbridge";
};

TEST_F(MinerMiningWithTestDevices, DriverHandlesWhatTheDeviceReports) {
    // The cases separate errors the device thread survives from those that end it. A failing
    // wait_idle must be logged three times without a crash, so the thread carries on, while a
    // failing read_results is reported as a crash once.
    const std::vector<MiningCase> cases = {
        {"nonce meeting the target", {"--test-workers", "2"}, {}, "INFO  zelvo_miner::pow] Found a share!\n", 2, "",
         ": accepted"},
        {"nonce above the target", {"--test-mode", "wrong-nonce"}, {},
         "WARN  zelvo_miner::miner] Something is wrong in GPU results! Got nonce ", 1, "Found a share!", ""},
        {"wait_idle fails", {"--test-mode", "wait-fail"}, {},
         "WARN  zelvo_miner::miner] GPU run ignored: test device lost\n", 3, "GPU thread crashed", ""},
        {"read_results fails", {"--test-mode", "read-fail"}, {},
         "ERROR zelvo_miner::miner] Test Device 0: GPU thread crashed: test results unreadable\n", 1, "", ""},
        // The device thread dies at once; the processor thread mines on, and when the
        // bridge closes the connection the miner reports the thread and reconnects.
        {"create_worker throws", {"--test-mode", "throw-create", "--threads", "1"}, {"--close-after-shares", "1"},
         "ERROR zelvo_miner::miner] Worker failed to close gracefully\n", 1, "Spawned Thread for GPU", ""},
        // ... and the reason is in the log as the thread ends, not only at shutdown.
        {"create_worker throws: the reason", {"--test-mode", "throw-create", "--threads", "1"}, {},
         "ERROR zelvo_miner::miner] Failed building the worker for GPU #0 Test Device 0: test device refused to "
         "start\n",
         1, "Spawned Thread for GPU", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The time limit of 60 s is longer than the 40 s the miner may take plus the 5 s wait for
        // the bridge's report, so the bridge does not end in the middle of a case.
        std::vector<std::string> bridge_args = {"--port", "0", "--difficulty", "0.0001", "--seconds", "60"};
        bridge_args.insert(bridge_args.end(), c.bridge_args.begin(), c.bridge_args.end());
        ChildProcess bridge = start(bridge_.string(), bridge_args);
        const auto address = wait_for_match(bridge, kListening, Stream::out, 10s);
        ASSERT_FALSE(address.empty()) << bridge.streams().out << bridge.streams().err;

        std::vector<std::string> miner_args = {"--mining-address", "zelvomine1test", "--pool", address[1],
                                               "--test-enable"};
        miner_args.insert(miner_args.end(), c.miner_args.begin(), c.miner_args.end());
        ChildProcess miner_process = start(miner(), miner_args);
        // The result is kept and checked after the kill, so a failure message shows the miner's
        // output up to its end.
        const bool seen = miner_process.wait_until(
            [&](const Output& o) { return count_of(o.err, c.expected) >= c.times; }, 40s);
        miner_process.kill();
        const std::string miner_err = miner_process.streams().err;

        EXPECT_TRUE(seen) << miner_err;
        if (!c.forbidden.empty()) {
            // Covers the log up to the kill, which follows soon after the expected text appeared
            // or the 40 s ran out.
            EXPECT_FALSE(contains(miner_err, c.forbidden)) << miner_err;
        }
        if (!c.bridge_expected.empty()) {
            // The bridge is still running and may report a share a little after the miner logged
            // it, hence a wait instead of one look at its output.
            EXPECT_TRUE(bridge.wait_until([&](const Output& o) { return contains(o.out, c.bridge_expected); }, 5s))
                << bridge.streams().out;
        }
    }
}

// The library's lines go where the miner's own go, after the miner's filter: into
// the log file too, and at debug only where the filter lets them.
TEST_F(MinerMiningWithTestDevices, PluginLinesGoToTheLogFileAfterTheMinersFilter) {
    struct Case {
        std::vector<std::string> filter;
        bool debug_shown;
    };
    // The second filter keeps "info" for everything else and opens debug for the plug-in's target,
    // so a debug line that appears can be put down to the filter.
    const Case cases[] = {{{}, false}, {{"--log-filter", "info,zelvotestplugin=debug"}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug_shown ? "debug for the plug-in" : "the default filter");
        ChildProcess bridge = start(bridge_.string(), {"--port", "0", "--difficulty", "0.0001", "--seconds", "60"});
        const auto address = wait_for_match(bridge, kListening, Stream::out, 10s);
        ASSERT_FALSE(address.empty()) << bridge.streams().out;
        const fs::path file = root_ / "miner.log";
        // Both rounds use the same scratch directory, so the first round's log is removed lest its
        // lines count for the second. Removing a file that does not exist is no error.
        fs::remove(file);
        std::vector<std::string> args = {"--mining-address", "zelvomine1test", "--pool", address[1], "--test-enable",
                                         "--log-file", file.string()};
        args.insert(args.end(), c.filter.begin(), c.filter.end());
        ChildProcess miner_process = start(miner(), args);
        // The device's thread finds a share after its worker is built: by then both
        // of the worker's lines have been through the log.
        EXPECT_TRUE(miner_process.wait_until([](const Output& o) { return contains(o.err, "Found a share!"); }, 30s))
            << miner_process.streams().err;
        // The miner is stopped before the file is read, so nothing is appended during the reading.
        miner_process.kill();
        std::ifstream in(file);
        const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The info line is expected under both filters. The debug line must be present or absent
        // exactly as the case says, and the file and stderr must agree on it.
        EXPECT_TRUE(contains(logged, "INFO  zelvotestplugin] Test Device 0: ready\n")) << logged;
        EXPECT_EQ(contains(logged, "DEBUG zelvotestplugin] Test Device 0: scripted\n"), c.debug_shown) << logged;
        EXPECT_EQ(contains(miner_process.streams().err, "zelvotestplugin] Test Device 0: scripted"), c.debug_shown);
    }
}

TEST_F(MinerMiningWithTestDevices, WrongNonceWarningShowsTheValueAndTheTarget) {
    ChildProcess bridge = start(bridge_.string(), {"--port", "0", "--difficulty", "0.0001", "--seconds", "60"});
    const auto address = wait_for_match(bridge, kListening, Stream::out, 10s);
    ASSERT_FALSE(address.empty()) << bridge.streams().out;
    ChildProcess miner_process = start(
        miner(), {"--mining-address", "zelvomine1test", "--pool", address[1], "--test-enable", "--test-mode",
                  "wrong-nonce"});
    // Group 1 is the nonce, groups 2 to 5 the four 64-bit limbs of the hash value with the most
    // significant last, and group 6 the target's top limb.
    const std::regex warning(
        "\\] Something is wrong in GPU results! Got nonce ([0-9]+), with hash real \\[([0-9]+), ([0-9]+), ([0-9]+), "
        "([0-9]+)\\]  \\(target: ([0-9]+)\\*2\\^196\\)\n");
    const auto found = wait_for_match(miner_process, warning, Stream::err, 40s);
    miner_process.kill();
    const std::string err = miner_process.streams().err;
    ASSERT_FALSE(found.empty()) << err;
    // Difficulty 0.0001 puts the target's top limb at 0x0000270fd8f00000; a rejected
    // value is above the target.
    EXPECT_EQ(found[6], std::to_string(0x0000270fd8f00000ULL));
    EXPECT_NE(found[1], "0");
    // The limb follows from the difficulty: 2^32 * 65535 / 65536 / 0.0001 = 65535 * 65536 * 10000
    // = 0x270fd8f00000. Equality is allowed because two numbers with the same top limb can still
    // differ in the lower ones.
    EXPECT_GE(std::stoull(found[5]), 0x0000270fd8f00000ULL);
    EXPECT_EQ(count_of(err, "Something is wrong in GPU results!"), 1u) << err;
}

// The miner with one test device and one processor thread, its API on a port of
// its own, against a bridge; what the API says once `ready` holds for the log.
class MinerApiWithTestDevices : public MinerMiningWithTestDevices {
protected:
    // Brings up the bridge first, since the miner needs its address, then the miner, and last
    // reads the API's port from the miner's log. It returns void because gtest's ASSERT macros
    // need that. The tests call it before they use api_.
    void start_mining(const std::vector<std::string>& device_args) {
        bridge_process_ = start_owned(bridge_.string(), {"--port", "0", "--difficulty", "0.0001", "--seconds", "60"});
        const auto address = wait_for_match(*bridge_process_, kListening, Stream::out, 10s);
        ASSERT_FALSE(address.empty()) << bridge_process_->streams().out;
        std::vector<std::string> args = {"--mining-address", "zelvomine1test", "--pool",
                                         address[1],         "--threads",      "1",
                                         "--api-bind",       "127.0.0.1:0",    "--test-enable"};
        args.insert(args.end(), device_args.begin(), device_args.end());
        miner_process_ = start_owned(miner(), args);
        // logged_api_port gives 0 as long as the log names no port, so this waits until the API is
        // bound; --api-bind with port 0 leaves the choice to the system.
        ASSERT_TRUE(
            miner_process_->wait_until([](const Output& o) { return zelvo::test::logged_api_port(o.err) != 0; }, 30s))
            << miner_process_->streams().err;
        api_ = zelvo::test::logged_api_port(miner_process_->streams().err);
    }

    // The body of `path` once `done` holds for it (bounded); empty when it never did.
    std::string api_body_when(const std::string& path, const std::function<bool(const std::string&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            // A request that fails or a body that does not satisfy `done` yet leads to another try
            // 100 ms later. The body returned is the very one that `done` accepted, not a later
            // reading.
            if (auto answer = zelvo::test::api_get(api_, path); answer && done(answer->body)) return answer->body;
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }

    // The summary's entry of worker `label` once `done` holds for it.
    nlohmann::json worker_when(const std::string& label, const std::function<bool(const nlohmann::json&)>& done) {
        // Starts as JSON null and stays null when the worker never satisfies `done` in time, so
        // callers check is_null() before they use the entry.
        nlohmann::json found;
        api_body_when("/api/v1/summary", [&](const std::string& body) {
            // With exceptions switched off, a body that is no valid JSON gives a discarded value,
            // which counts as "not yet" and is polled again.
            const auto summary = nlohmann::json::parse(body, nullptr, false);
            if (summary.is_discarded()) return false;
            for (const auto& worker : summary["workers"]) {
                // The label is compared first, so `done` sees entries of the wanted worker alone.
                if (worker["label"] == label && done(worker)) {
                    found = worker;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // The miner goes first: members are destroyed in reverse order.
    std::unique_ptr<ChildProcess> bridge_process_;
    std::unique_ptr<ChildProcess> miner_process_;
    // Stays 0 until start_mining has read the port from the log.
    std::uint16_t api_ = 0;
};

const std::string kTestDevice = "#0 Test Device 0";

// A device whose check value is wrong in both its own build and the generic one is left out, while
// the miner goes on with the processor.
TEST_F(MinerApiWithTestDevices, ADeviceThatStaysWrongDoesNotMineWhileTheProcessorDoes) {
    start_mining({"--test-mode", "wrong-check"});
    const auto device = worker_when(kTestDevice, [](const nlohmann::json& w) { return w["self_check"] == "failed"; });
    ASSERT_FALSE(device.is_null()) << miner_process_->streams().err;
    // A rate above zero shows that the processor thread really hashes and is not just listed.
    const auto cpu = worker_when("cpu", [](const nlohmann::json& w) { return w["hashrate_10s"].get<double>() > 0; });
    EXPECT_FALSE(cpu.is_null()) << "the processor mines on";
    // The processor's entry carries no self-check result; here that is null, not "passed".
    EXPECT_TRUE(cpu["self_check"].is_null());
    // The device is left out, so an accepted share has to come from the processor.
    EXPECT_TRUE(bridge_process_->wait_until([](const Output& o) { return contains(o.out, ": accepted"); }, 30s));

    const std::string health = api_body_when("/api/v1/health", [](const std::string& body) {
        return contains(body, "worker #0 Test Device 0 is left out: its kernel computes wrong hashes");
    });
    EXPECT_FALSE(health.empty());
    const std::string err = miner_process_->streams().err;
    // Two errors are expected, one for the device's own build and one for the final verdict that
    // its kernel is wrong.
    EXPECT_TRUE(contains(err,
                         "ERROR zelvo_miner::miner] Device #0 Test Device 0: the test build fails the self-check "
                         "(check value "))
        << err;
    EXPECT_TRUE(contains(err,
                         "ERROR zelvo_miner::miner] Device #0 Test Device 0: its kernel computes wrong hashes "
                         "(check value "))
        << err;
    EXPECT_FALSE(contains(err, "Something is wrong in GPU results!")) << "the device never ran";
    EXPECT_EQ(device["hashrate_10s"], 0.0);
}

// The middle way between passing and being left out: the device's own build fails the self-check,
// the generic build passes it, and the device mines with that one.
TEST_F(MinerApiWithTestDevices, ADeviceWrongOnlyInItsOwnBuildMinesWithTheGenericBuild) {
    start_mining({"--test-mode", "wrong-vendor"});
    // Waits for a hash rate and not just for the self-check result, so the device is known to mine
    // with the build it fell back to.
    const auto device =
        worker_when(kTestDevice, [](const nlohmann::json& w) { return w["hashrate_10s"].get<double>() > 0; });
    ASSERT_FALSE(device.is_null()) << miner_process_->streams().err;
    EXPECT_EQ(device["self_check"], "passed_generic");
    EXPECT_TRUE(contains(miner_process_->streams().err,
                         "WARN  zelvo_miner::miner] Device #0 Test Device 0: the generic build agrees with the "
                         "processor; mining with it\n"))
        << miner_process_->streams().err;
}

// The device passes its self-check and then reports a nonce above the target, so the error is
// found during mining and counted for that worker.
TEST_F(MinerApiWithTestDevices, HardwareErrorsShowInTheSummaryAndTheMetrics) {
    start_mining({"--test-mode", "wrong-nonce"});
    const auto device = worker_when(kTestDevice, [](const nlohmann::json& w) { return w["hardware_errors"] == 1; });
    ASSERT_FALSE(device.is_null()) << miner_process_->streams().err;
    EXPECT_EQ(device["self_check"], "passed");
    // The newline after the 1 belongs to the match: without it a count such as 10 would pass as
    // well.
    const std::string metrics = api_body_when("/metrics", [](const std::string& body) {
        return contains(body, "zelvo_worker_hardware_errors_total{worker=\"#0 Test Device 0\"} 1\n");
    });
    EXPECT_FALSE(metrics.empty());
    // The processor's counter is exported too and stays at 0, so the error is charged to the
    // device and not to all workers.
    EXPECT_TRUE(contains(metrics, "zelvo_worker_hardware_errors_total{worker=\"cpu\"} 0\n")) << metrics;
}

}  // namespace
