// The miner with a plug-in beside it: a private copy of zelvo_miner in a scratch
// directory, with the test plug-in copied next to it under the OpenCL plug-in's name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the real miner as a child process and judges it from outside, by exit status, stdout and
// stderr. Child owns the process and its two pipes, run() wraps it for one-shot checks, and the
// fixture builds a scratch tree in which the plug-in copy sits beside the miner. The mining tests
// start the pool bridge first, read the address it prints and hand that to the miner. Files must
// be in place before the miner starts, and a test waits for a marker in the log before it ends the
// process and checks the text.
const std::string kWarnTail = " (ignore if you do not intend to use): ";

// A kill by finish() leaves status at -1, so a test that stops the miner at a marker can check its
// text but not an exit status. A process that dies of a signal by itself gets 128 plus the signal
// number, as a shell reports it.
struct Outcome {
    int status = -1;  // exit status; -1 when the test ended the process
    std::string out;
    std::string err;
};

// A child process with stdout and stderr captured, killed (by its own id) at the
// latest when the object goes.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd) {
        int out_pipe[2], err_pipe[2];
        // Close-on-exec keeps the pipe ends out of programs started later. A second child that
        // inherited a write end would hold the stream open, and the reader would not see its end
        // when the first child exits. dup2 clears the flag on descriptors 1 and 2, so the child's
        // own streams survive execv.
        if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        std::vector<std::string> argv_text = {program};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers refer to the strings in argv_text, which must not grow or change from here
        // on. execv wants the array closed by a null pointer.
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);

        // The argument array is built before the fork, so the child has nothing left to allocate
        // between fork and execv.
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::dup2(out_pipe[1], 1);
            ::dup2(err_pipe[1], 2);
            ::unsetenv("ZELVO_LOG");
            ::unsetenv("ZELVO_LOG_STYLE");
            // The directory changes before execv, so a relative program path would be resolved
            // against cwd. Exit status 126 means the directory could not be entered, 127 that the
            // program could not be started. _exit skips the exit handlers and stream buffers
            // copied from the test process.
            if (::chdir(cwd.c_str()) != 0) ::_exit(126);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
        // The parent has just closed its copies of the write ends; with them open, the read ends
        // would not report end of stream after the child exits.
        fds_[0] = {out_pipe[0], POLLIN, 0};
        fds_[1] = {err_pipe[0], POLLIN, 0};
    }
    // A copy would wait for the same process and close the same descriptors a second time.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // After an explicit finish() this does nothing, because pid_ is already -1. When a failed
    // ASSERT leaves a test early, it is what ends the process.
    ~Child() { finish(true); }

    // Reads until `enough` answers true for what was read so far, the process has
    // closed both streams, or the time is up. True when `enough` was met.
    bool read_until(const std::function<bool(const Outcome&)>& enough, std::chrono::milliseconds timeout) {
        // The deadline is fixed once, so a process that keeps writing cannot stretch the wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string* sinks[2] = {&outcome_.out, &outcome_.err};
        for (;;) {
            // The predicate comes before the time and stream checks, so text from the last read,
            // or from an earlier call, still counts. An empty function means there is nothing to
            // look for, and the loop just drains the streams.
            if (enough && enough(outcome_)) return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || (fds_[0].fd < 0 && fds_[1].fd < 0)) return false;
            // One round sleeps at most 200 ms, and less near the end: with 50 ms left it waits 50.
            // A round without data falls through and loops. An error from poll, an interrupting
            // signal included, ends the wait with false.
            if (::poll(fds_, 2, static_cast<int>(std::min<long long>(left.count(), 200))) < 0) return false;
            for (int i = 0; i < 2; ++i) {
                // A hang-up has to be handled like data: once the writer is gone and the pipe is
                // empty, poll may report POLLHUP without POLLIN, and the read that returns 0 is
                // what closes the stream here.
                if (fds_[i].fd < 0 || (fds_[i].revents & (POLLIN | POLLHUP)) == 0) continue;
                char buffer[4096];
                const ssize_t n = ::read(fds_[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(n));
                } else {
                    ::close(fds_[i].fd);
                    // poll skips entries with a negative descriptor. Once both are -1, the next
                    // pass returns false.
                    fds_[i].fd = -1;
                }
            }
        }
    }

    // Ends the process (killing it when asked or when it is still running after
    // the wait) and returns everything it wrote.
    Outcome finish(bool kill_now, std::chrono::milliseconds wait = std::chrono::milliseconds(20000)) {
        // Makes a second call harmless: the process is already reaped, and the stored outcome is
        // returned again.
        if (pid_ <= 0) return outcome_;
        // With kill_now nothing more is read, so the outcome holds what read_until had collected.
        // Otherwise the empty predicate drains both streams until they close or the wait runs out.
        if (!kill_now) read_until({}, wait);
        const bool streams_closed = fds_[0].fd < 0 && fds_[1].fd < 0;
        int status = 0;
        // Closed streams are taken as the sign that the process is exiting, so this waitpid has no
        // time limit. If the streams are still open after the wait, the process is killed below
        // unless it has already ended.
        if (!kill_now && streams_closed) {
            ::waitpid(pid_, &status, 0);  // it is on its way out
            // Exit status 1 gives 1; an end by signal 6 gives 128 + 6 = 134.
            outcome_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        } else {
            // The WNOHANG call in the condition above has already collected the process, so its
            // own status is kept even when a kill was asked for.
            outcome_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // Once reaped, the number may be given to an unrelated process, so it must not be used for
        // another kill or wait.
        pid_ = -1;
        for (auto& f : fds_) {
            if (f.fd >= 0) ::close(f.fd);
            f.fd = -1;
        }
        return outcome_;
    }

    // For failure messages while the process is still running. The reference shows later output
    // too, as read_until appends to the same object.
    const Outcome& so_far() const { return outcome_; }

private:
    pid_t pid_ = -1;
    // A descriptor of -1 marks a stream that is not open; read_until and finish both rely on it.
    pollfd fds_[2] = {{-1, 0, 0}, {-1, 0, 0}};
    Outcome outcome_;
};

// Runs a program to its end; with `enough`, it is killed once `enough` holds for
// its stderr (the miner does not end by itself once it mines).
Outcome run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
            const std::function<bool(const std::string&)>& enough = {}) {
    Child child(program, args, cwd);
    // Without a predicate the process gets finish()'s default of 20 seconds to end by itself;
    // after that it is killed and the status stays -1.
    if (!enough) return child.finish(false);
    // The result is dropped on purpose of the callers' checks: a marker that does not come within
    // 20 seconds shows up as missing text in the returned outcome.
    child.read_until([&](const Outcome& o) { return enough(o.err); }, std::chrono::seconds(20));
    return child.finish(true);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The closure holds its own copy of the text, so it can be used after the argument is gone.
std::function<bool(const std::string&)> until(std::string part) {
    return [part](const std::string& err) { return contains(err, part); };
}

// A scratch directory holding a copy of the miner; removed at the end of the test.
class MinerWithPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp at once and leaves root_ empty, which TearDown checks
        // before removing anything.
        const fs::path miner = fs::path(ZELVO_BIN_DIR) / "zelvo_miner";
        if (!fs::exists(miner)) GTEST_SKIP() << "zelvo_miner is not built: " << miner;
        // mkdtemp overwrites the six X characters in place, so it needs a writable string that
        // ends in them.
        std::string pattern = (fs::temp_directory_path() / "zelvo-e2e-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // The miner sits one level below root_, and most tests run it with root_ as the current
        // directory. A plug-in found in that setup was therefore found through the executable's
        // directory, not the current one.
        dir_ = root_ / "bin";
        fs::create_directory(dir_);
        fs::copy_file(miner, dir_ / "zelvo_miner");
        fs::permissions(dir_ / "zelvo_miner", fs::perms::owner_all);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        if (!root_.empty()) fs::remove_all(root_, ec);
    }

    std::string place_plugin(const std::string& name) {
        // copy_file without options throws if the target exists, so a name can be placed once per
        // test.
        fs::copy_file(ZELVO_TEST_PLUGIN_LOGGING_COPY, dir_ / name);
        return (dir_ / name).string();
    }
    std::string miner() const { return (dir_ / "zelvo_miner").string(); }

    // Options that start the miner against a port nobody listens on.
    static std::vector<std::string> start(std::vector<std::string> more) {
        // The extra options follow the address and pool, so callers pass just what their case
        // adds.
        std::vector<std::string> args = {"--mining-address", "zelvomine1test", "--pool", "127.0.0.1:9"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    fs::path root_;
    fs::path dir_;
};

TEST_F(MinerWithPlugin, HelpListsThePluginOptionsAndTheParserAppliesTheirChecks) {
    place_plugin("libzelvoopencl.so");

    // The plug-in's options can appear in the help only if its library was loaded before the
    // command line was parsed. The empty stderr shows that loading gave no warning.
    const Outcome help = run(miner(), {"--help"}, root_);
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.err, "");
    for (const char* part : {"--test-enable", "--test-workers <COUNT>",
                             "Number of test devices, each driven by a device thread of its own [default: 1]",
                             "[possible values: search, wrong-nonce, wait-fail, read-fail, throw-create, wrong-check, no-check]",
                             "--test-tag <TAG>..."})
        EXPECT_TRUE(contains(help.out, part)) << part << "\n" << help.out;

    // The worker count is checked as an unsigned 16-bit number. 70000 is above 65535, so the
    // parser rejects it and the miner exits with 2.
    const Outcome bad = run(miner(), start({"--test-workers", "70000"}), root_);
    EXPECT_EQ(bad.status, 2) << bad.err;
    EXPECT_TRUE(contains(bad.err, "number too large to fit in target type")) << bad.err;
}

TEST_F(MinerWithPlugin, BrokenLibraryIsWarnedAboutListedAndSkipped) {
    const std::string good = place_plugin("libzelvoopencl.so");
    const std::string broken = (dir_ / "zelvoopencl.so").string();
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the miner starts.
    std::ofstream(broken) << "not a library\n";
    std::string listed;
    // Directory order is unspecified, so the expected list is read from the same directory instead
    // of being written down. Both library files must exist by now. The miner's own file is left
    // out because it is no plug-in candidate.
    for (const auto& entry : fs::directory_iterator(dir_)) {
        const std::string path = entry.path().string();
        if (path != miner()) listed += (listed.empty() ? "\"" : ", \"") + path + "\"";
    }

    // The marker is the end of the line that counts the workers. The warning and the list of found
    // plug-ins are expected by then, and the miner is killed there, so no exit status is checked.
    const Outcome run_out = run(miner(), start({"--test-enable", "--test-workers", "3"}), root_,
                                until("workers\n"));

    // The path of the broken file appears twice: once in the host's own sentence and once at the
    // start of the loader's message. rfind with position 0 tests that stderr begins with this
    // text.
    const std::string warning = "WARNING: Failed loading plugin " + broken + kWarnTail + broken + ": ";
    EXPECT_EQ(run_out.err.rfind(warning, 0), 0u) << run_out.err;
    EXPECT_TRUE(contains(run_out.err, "] Found plugins: [" + listed + "]\n")) << run_out.err;
    EXPECT_TRUE(contains(run_out.err, "] Plugins found 3 workers\n")) << run_out.err;
    EXPECT_FALSE(contains(run_out.err, "Failed loading plugin " + good)) << run_out.err;
}

TEST_F(MinerWithPlugin, RefusedOptionsCountNoWorkersAndStartUpEndsCleanly) {
    place_plugin("zelvoopencl.so");

    // No marker is passed, because the miner has to end by itself: the refused plug-in gives no
    // workers and no processor threads are asked for. The tag values from both options come back
    // joined in the refusal.
    const Outcome out = run(miner(), start({"--test-enable", "--test-apply", "fail", "--test-tag", "x,y",
                                            "--test-tag", "z"}),
                            root_);

    EXPECT_EQ(out.err.rfind("WARNING: Failed processing options for Test Worker" + kWarnTail +
                                "test options refused [x,y,z]\n",
                            0),
              0u)
        << out.err;
    EXPECT_TRUE(contains(out.err, "] Plugins found 0 workers\n")) << out.err;
    // The registry is released on the way out (plug-in objects, then libraries).
    EXPECT_TRUE(contains(out.err, "Error: \"No workers specified\"")) << out.err;
    EXPECT_EQ(out.status, 1) << out.err;
}

TEST_F(MinerWithPlugin, ThrowingApplyOptionsDoesNotStopTheMiner) {
    place_plugin("libzelvoopencl.so");

    // One processor thread gives the miner a worker of its own, so it can carry on although the
    // plug-in adds none.
    const Outcome out = run(miner(), start({"--test-enable", "--test-apply", "throw", "--threads", "1"}), root_,
                            until("workers\n"));

    EXPECT_TRUE(contains(out.err, "WARNING: Failed processing options for Test Worker" + kWarnTail +
                                      "test plugin threw from apply_options\n"))
        << out.err;
    EXPECT_TRUE(contains(out.err, "] Plugins found 0 workers\n")) << out.err;
}

TEST_F(MinerWithPlugin, NonUtf8ExecutableDirectoryLooksInTheCurrentDirectory) {
    // The byte 0xff cannot occur in UTF-8, so the path of this directory is not valid text. The
    // plug-in copy inside it must stay unused.
    const fs::path odd = root_ / "bin\xff";
    fs::create_directory(odd);
    fs::copy_file(miner(), odd / "zelvo_miner");
    fs::permissions(odd / "zelvo_miner", fs::perms::owner_all);
    fs::copy_file(ZELVO_TEST_PLUGIN_LOGGING_COPY, odd / "libzelvoopencl.so");  // not looked at
    place_plugin("libzelvoopencl.so");

    // The current directory is dir_, which holds the other plug-in copy. The \"./\" in the
    // expected path shows which of the two was found, and without --test-workers the count is the
    // default of 1.
    const Outcome out = run((odd / "zelvo_miner").string(), start({"--test-enable"}), dir_, until("workers\n"));

    EXPECT_TRUE(contains(out.err, "] Found plugins: [\"./libzelvoopencl.so\"]\n")) << out.err;
    EXPECT_TRUE(contains(out.err, "] Plugins found 1 workers\n")) << out.err;
}

// ---- the benchmark with test devices ---------------------------------------------

// The table row of a worker (stdout), found by its label.
std::string table_row(const std::string& out, const std::string& label) {
    // Goes through the text line by line, and a last line without a newline is looked at too. No
    // matching row gives an empty string, which then fails the callers' ends_with checks.
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // The two spaces are the column gap, so a label does not match a longer one that merely
        // starts with it.
        if (line.starts_with(label + "  ")) return line;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return {};
}

TEST_F(MinerWithPlugin, BenchmarkComparesEveryDeviceWithThePortablePath) {
    place_plugin("libzelvoopencl.so");
    struct Case {
        std::string name;
        std::vector<std::string> device_args;
        int status;
        std::vector<std::string> device_verdicts;  // per device, in label order
        std::string log;                           // in the miner's stderr, when set
    };
    // The processor's row has to be right in each case, so status 1 comes from the device alone: a
    // wrong value, no value, or no worker at all.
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
        const Outcome out = run(miner(), args, root_);
        EXPECT_EQ(out.status, c.status) << out.err;

        const std::string cpu = table_row(out.out, "cpu");
        EXPECT_TRUE(cpu.ends_with("  ok")) << out.out;
        // The row ends in the 64-character check value followed by two spaces and \"ok\", 4
        // characters. In a row of 100 characters the value starts at 100 - 4 - 64 = 32. The row
        // must have at least 68 characters.
        const std::string check = cpu.substr(cpu.size() - 4 - 64, 64);  // the processor agrees with the reference
        EXPECT_NE(out.out.find(", 1 thread, "), std::string::npos) << out.out;
        EXPECT_NE(out.out.find("s: " + check + "\n"), std::string::npos) << "the reference line\n" << out.out;
        for (std::size_t i = 0; i < c.device_verdicts.size(); ++i) {
            const std::string label = "#" + std::to_string(i) + " Test Device " + std::to_string(i);
            const std::string row = table_row(out.out, label);
            EXPECT_TRUE(row.ends_with("  " + c.device_verdicts[i])) << row << "\n" << out.out;
            // A right device must show the processor's check value in its row and a faulty one
            // must not. For a failed device the verdict text alone is checked.
            if (c.device_verdicts[i] == "ok") {
                EXPECT_NE(row.find(check), std::string::npos) << row;
            } else if (c.device_verdicts[i] == "FAULTY") {
                EXPECT_EQ(row.find(check), std::string::npos) << row;
            }
        }
        if (!c.log.empty()) {
            EXPECT_TRUE(contains(out.err, c.log)) << out.err;
        }
    }
}

// ---- mining with scripted test devices against the local pool bridge ----------

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search resumes behind each hit, so overlapping matches count once. The part must not be
    // empty, or the position would not advance and the loop would not end.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

struct MiningCase {
    std::string name;
    std::vector<std::string> miner_args;   // after the plug-in and pool options
    std::vector<std::string> bridge_args;  // after port, difficulty and time limit
    std::string expected;                  // in the miner's log ...
    std::size_t times = 1;                 // ... at least this often
    std::string forbidden;                 // never in the miner's log
    std::string bridge_expected;           // in the bridge's report, when set
};

class MinerMiningWithTestDevices : public MinerWithPlugin {
protected:
    void SetUp() override {
        MinerWithPlugin::SetUp();
        // A skip inside the base SetUp returns from that function only, so it has to be asked for
        // here before plug-ins are placed in a directory that was not created.
        if (IsSkipped()) return;
        bridge_ = fs::path(ZELVO_BIN_DIR) / "zelvo_testbridge";
        if (!fs::exists(bridge_)) GTEST_SKIP() << "zelvo_testbridge is not built: " << bridge_;
        place_plugin("libzelvoopencl.so");
    }
    fs::path bridge_;
};

TEST_F(MinerMiningWithTestDevices, DriverHandlesWhatTheDeviceReports) {
    // Expected counts above 1 show that work goes on: two shares found, or three ignored runs in a
    // row without the device thread ending. The forbidden text tells neighbouring outcomes apart,
    // such as an ignored run from a crashed thread.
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
        // Port 0 lets the system choose a free port, so parallel runs do not collide. The 60
        // seconds outlast the waits below, which add up to at most 10 + 40 + 5 = 55.
        std::vector<std::string> bridge_args = {"--port", "0", "--difficulty", "0.0001", "--seconds", "60"};
        bridge_args.insert(bridge_args.end(), c.bridge_args.begin(), c.bridge_args.end());
        Child bridge(bridge_.string(), bridge_args, root_);
        const std::regex listening("listening on (127\\.0\\.0\\.1:[0-9]+)");
        // The match holds iterators into the bridge's collected output. They stay valid because
        // read_until returns as soon as the predicate is true, without another read.
        std::smatch address;
        ASSERT_TRUE(bridge.read_until(
            [&](const Outcome& o) { return std::regex_search(o.out, address, listening); }, std::chrono::seconds(10)))
            << bridge.so_far().out << bridge.so_far().err;
        // Copied out now, since the later read_until on the bridge may append to the output and
        // invalidate the match.
        const std::string pool = address[1];

        std::vector<std::string> miner_args = {"--mining-address", "zelvomine1test", "--pool", pool, "--test-enable"};
        miner_args.insert(miner_args.end(), c.miner_args.begin(), c.miner_args.end());
        Child miner_process(miner(), miner_args, root_);
        const bool seen = miner_process.read_until(
            [&](const Outcome& o) { return count(o.err, c.expected) >= c.times; }, std::chrono::seconds(40));
        // The miner is stopped before the checks, and its text ends with what had been read when
        // the wait was over. A forbidden text is therefore ruled out up to that point.
        const Outcome miner_out = miner_process.finish(true);

        EXPECT_TRUE(seen) << miner_out.err;
        if (!c.forbidden.empty()) {
            EXPECT_FALSE(contains(miner_out.err, c.forbidden)) << miner_out.err;
        }
        if (!c.bridge_expected.empty()) {
            // The bridge's report travels through its own pipe and has not been read since the
            // address was found, so it gets up to 5 more seconds to show the text.
            EXPECT_TRUE(bridge.read_until([&](const Outcome& o) { return contains(o.out, c.bridge_expected); },
                                          std::chrono::seconds(5)))
                << bridge.so_far().out;
        }
        bridge.finish(true);
    }
}

TEST_F(MinerMiningWithTestDevices, WrongNonceWarningShowsTheValueAndTheTarget) {
    Child bridge(bridge_.string(), {"--port", "0", "--difficulty", "0.0001", "--seconds", "60"}, root_);
    const std::regex listening("listening on (127\\.0\\.0\\.1:[0-9]+)");
    std::smatch address;
    ASSERT_TRUE(bridge.read_until([&](const Outcome& o) { return std::regex_search(o.out, address, listening); },
                                  std::chrono::seconds(10)));
    Child miner_process(miner(),
                        {"--mining-address", "zelvomine1test", "--pool", address[1], "--test-enable", "--test-mode",
                         "wrong-nonce"},
                        root_);
    // Group 1 is the nonce, groups 2 to 5 are the four parts of the hash value with the top one
    // last, and group 6 is the number printed for the target.
    const std::regex warning(
        "\\] Something is wrong in GPU results! Got nonce ([0-9]+), with hash real \\[([0-9]+), ([0-9]+), ([0-9]+), "
        "([0-9]+)\\]  \\(target: ([0-9]+)\\*2\\^196\\)\n");
    std::smatch found;
    const bool seen = miner_process.read_until(
        [&](const Outcome& o) { return std::regex_search(o.err, found, warning); }, std::chrono::seconds(40));
    // finish(true) reads nothing more, so the text that found points into stays unchanged, and the
    // groups can be used below.
    const Outcome out = miner_process.finish(true);
    ASSERT_TRUE(seen) << out.err;
    // Difficulty 0.0001 puts the target's top limb at 0x0000270fd8f00000; a rejected
    // value is above the target.
    EXPECT_EQ(found[6].str(), std::to_string(0x0000270fd8f00000ULL));
    EXPECT_NE(found[1].str(), "0");
    // Equality is allowed because the top parts can be the same while the lower parts still put
    // the value above the target.
    EXPECT_GE(std::stoull(found[5].str()), 0x0000270fd8f00000ULL);
    EXPECT_EQ(count(out.err, "Something is wrong in GPU results!"), 1u) << out.err;
}

}  // namespace
