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
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kWarnTail = " (ignore if you do not intend to use): ";

struct Outcome {
    int status = -1;  // exit status; -1 when the test ended the process
    std::string out;
    std::string err;
};

// Runs a program with stdout and stderr captured. `enough`, when given, is asked
// after every read of stderr; once it answers true the process is killed (the
// miner does not end by itself once it mines).
Outcome run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
            const std::function<bool(const std::string&)>& enough = {},
            std::chrono::seconds timeout = std::chrono::seconds(20)) {
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        ::unsetenv("ZELVO_LOG");
        ::unsetenv("ZELVO_LOG_STYLE");
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open_pipes = 2;
    bool killed = false;
    while (open_pipes > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (enough && enough(outcome.err))) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 200))) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!killed) outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::function<bool(const std::string&)> until(std::string part) {
    return [part](const std::string& err) { return contains(err, part); };
}

// A scratch directory holding a copy of the miner; removed at the end of the test.
class MinerWithPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path miner = fs::path(ZELVO_BIN_DIR) / "zelvo_miner";
        if (!fs::exists(miner)) GTEST_SKIP() << "zelvo_miner is not built: " << miner;
        std::string pattern = (fs::temp_directory_path() / "zelvo-e2e-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        dir_ = root_ / "bin";
        fs::create_directory(dir_);
        fs::copy_file(miner, dir_ / "zelvo_miner");
        fs::permissions(dir_ / "zelvo_miner", fs::perms::owner_all);
    }
    void TearDown() override {
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }

    std::string place_plugin(const std::string& name) {
        fs::copy_file(ZELVO_TEST_PLUGIN_LOGGING_COPY, dir_ / name);
        return (dir_ / name).string();
    }
    std::string miner() const { return (dir_ / "zelvo_miner").string(); }

    // Options that start the miner against a port nobody listens on.
    static std::vector<std::string> start(std::vector<std::string> more) {
        std::vector<std::string> args = {"--mining-address", "zelvomine1test", "--pool", "127.0.0.1:9"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    fs::path root_;
    fs::path dir_;
};

TEST_F(MinerWithPlugin, HelpListsThePluginOptionsAndTheParserAppliesTheirChecks) {
    place_plugin("libzelvoopencl.so");

    const Outcome help = run(miner(), {"--help"}, root_);
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.err, "");
    for (const char* part : {"--test-enable", "--test-workers <COUNT>",
                             "Number of test devices, each driven by a device thread of its own [default: 1]",
                             "[possible values: search, wrong-nonce, wait-fail, read-fail, throw-create]",
                             "--test-tag <TAG>..."})
        EXPECT_TRUE(contains(help.out, part)) << part << "\n" << help.out;

    const Outcome bad = run(miner(), start({"--test-workers", "70000"}), root_);
    EXPECT_EQ(bad.status, 2) << bad.err;
    EXPECT_TRUE(contains(bad.err, "number too large to fit in target type")) << bad.err;
}

TEST_F(MinerWithPlugin, BrokenLibraryIsWarnedAboutListedAndSkipped) {
    const std::string good = place_plugin("libzelvoopencl.so");
    const std::string broken = (dir_ / "zelvoopencl.so").string();
    std::ofstream(broken) << "not a library\n";
    std::string listed;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        const std::string path = entry.path().string();
        if (path != miner()) listed += (listed.empty() ? "\"" : ", \"") + path + "\"";
    }

    const Outcome run_out = run(miner(), start({"--test-enable", "--test-workers", "3"}), root_,
                                until("workers\n"));

    const std::string warning = "WARNING: Failed loading plugin " + broken + kWarnTail + broken + ": ";
    EXPECT_EQ(run_out.err.rfind(warning, 0), 0u) << run_out.err;
    EXPECT_TRUE(contains(run_out.err, "] Found plugins: [" + listed + "]\n")) << run_out.err;
    EXPECT_TRUE(contains(run_out.err, "] Plugins found 3 workers\n")) << run_out.err;
    EXPECT_FALSE(contains(run_out.err, "Failed loading plugin " + good)) << run_out.err;
}

TEST_F(MinerWithPlugin, RefusedOptionsCountNoWorkersAndStartUpEndsCleanly) {
    place_plugin("zelvoopencl.so");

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

    const Outcome out = run(miner(), start({"--test-enable", "--test-apply", "throw", "--threads", "1"}), root_,
                            until("workers\n"));

    EXPECT_TRUE(contains(out.err, "WARNING: Failed processing options for Test Worker" + kWarnTail +
                                      "test plugin threw from apply_options\n"))
        << out.err;
    EXPECT_TRUE(contains(out.err, "] Plugins found 0 workers\n")) << out.err;
}

TEST_F(MinerWithPlugin, NonUtf8ExecutableDirectoryLooksInTheCurrentDirectory) {
    const fs::path odd = root_ / "bin\xff";
    fs::create_directory(odd);
    fs::copy_file(miner(), odd / "zelvo_miner");
    fs::permissions(odd / "zelvo_miner", fs::perms::owner_all);
    fs::copy_file(ZELVO_TEST_PLUGIN_LOGGING_COPY, odd / "libzelvoopencl.so");  // not looked at
    place_plugin("libzelvoopencl.so");

    const Outcome out = run((odd / "zelvo_miner").string(), start({"--test-enable"}), dir_, until("workers\n"));

    EXPECT_TRUE(contains(out.err, "] Found plugins: [\"./libzelvoopencl.so\"]\n")) << out.err;
    EXPECT_TRUE(contains(out.err, "] Plugins found 1 workers\n")) << out.err;
}

}  // namespace
