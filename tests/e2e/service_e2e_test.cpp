// The miner run as a service is run, against the real bridge: its settings from a
// config file (the command line over it), SIGHUP taking up a changed file (the
// pool and the threads at a new connection, the API token and the log filter at
// once), the log file rotated at a small size, syslog priorities where stderr is
// the journal, the processor threads' priority and processors as /proc shows
// them, and the notify protocol on a datagram socket standing in for systemd (the
// watchdog fed only while the miner is healthy).
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <mutex>
#include <regex>
#include <thread>

#include "miner_against_bridge.hpp"
#include "support/http_client.hpp"
#include "support/scratch_dir.hpp"

namespace zelvo::e2e {
namespace {

namespace fs = std::filesystem;

// A file that is missing or cannot be opened gives an empty string, not an error, so a caller sees
// it as text in which nothing is found.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ServiceRun : public MinerAgainstBridge {
protected:
    // The temporary stream is destroyed at the end of its statement, which flushes and closes the
    // file before the rename. Both names lie in one directory, so the rename replaces the old
    // config in one step.
    void write_config(const std::string& text) {
        // Written aside and renamed, so that a reload never reads half a file.
        std::ofstream(dir_ / "next.json") << text;
        fs::rename(dir_ / "next.json", config_);
    }
    // The miner with only `args`: no mining address unless the config file gives one.
    void start_plain(std::vector<std::string> args, std::vector<std::string> env = {}) {
        args.insert(args.begin(), kBinDir + "/zelvo_miner");
        env.push_back("ZELVO_PLUGINS=off");
        // The new process takes the place of the one held before, so a test that starts the miner
        // several times waits for each run to exit before the next start.
        miner_ = std::make_unique<ChildProcess>(args, env);
    }
    // The quotes belong to the value, so it fits both as an element of a "pool" array and as the
    // bare value of "pool"; the tests use both forms.
    std::string pool_json(std::uint16_t port) const { return "\"127.0.0.1:" + std::to_string(port) + "\""; }

    test::ScratchDir dir_{"zelvo-service"};
    // Built from dir_, so it has to stay declared after it: members are initialised in the order
    // of their declaration.
    const std::string config_ = dir_ / "config.json";
};

TEST_F(ServiceRun, ConfigFileGivesTheSettingsAndTheCommandLineWins) {
    const auto port = start_bridge();
    ASSERT_NE(port, 0);
    // The file asks for 2 threads and the command line below for 1, so the thread count in the log
    // tells which of them won. The // line in the JSON is deliberate: the config reader has to
    // accept comments.
    write_config(R"({
        // as a rig would have it
        "mining-address": ")" +
                 kMiningAddress + R"(",
        "pool": [)" +
                 pool_json(port) + R"(],
        "threads": 2,
        "shutdown-timeout": 1
    })");
    start_plain({"--config", config_, "--threads", "1"});
    // An accepted share comes after the start-up lines, so the output copied next already holds
    // the address and the thread count.
    ASSERT_TRUE(miner_->wait_for("Share accepted", 1, kLongWait));
    const std::string out = miner_output();
    EXPECT_NE(out.find("launching: 1 cpu miners"), std::string::npos) << "the command line's thread count";
    EXPECT_NE(out.find("Mining for: " + kMiningAddress), std::string::npos) << "the file's address";
    miner_->send_signal(SIGTERM);
    EXPECT_EQ(exit_status(miner_->wait_exit(10s)), 0);
}

TEST_F(ServiceRun, AnUnknownKeyEndsTheStartWithStatusTwo) {
    // The key is one letter short of "threads". Status 2 sets this refusal apart from the status 1
    // that other tests expect when the settings parse but the miner cannot run with them.
    write_config(R"({"mining-address": "x", "thread": 2})");
    start_plain({"--config", config_});
    EXPECT_EQ(exit_status(miner_->wait_exit(10s)), 2);
    EXPECT_NE(miner_output().find("error: " + config_ + ": 'thread': no such option"), std::string::npos)
        << miner_output();
}

TEST_F(ServiceRun, ReloadTakesUpThreadsAndPoolAndKeepsWhatNeedsARestart) {
    // Both bridges run for the whole test, so the move from one to the other is caused by the
    // reload and not by a pool going away.
    const auto first = start_bridge();
    ASSERT_NE(first, 0);
    std::uint16_t second = 0;
    ChildProcess& other = start_another_bridge({}, second);
    ASSERT_NE(second, 0);
    const std::string address = "\"mining-address\": \"" + kMiningAddress + "\"";
    write_config("{" + address + ", \"pool\": " + pool_json(first) + ", \"threads\": 1}");
    start_plain({"--config", config_});
    ASSERT_TRUE(miner_->wait_for("Share accepted", 1, kLongWait));

    // Three settings change at once, but the reload line awaited below names just pool and
    // threads. The log file has to be reported as kept, and must not even be created.
    write_config("{" + address + ", \"pool\": " + pool_json(second) + ", \"threads\": 2, \"log-file\": \"" +
                 (dir_ / "later.log") + "\"}");
    miner_->send_signal(SIGHUP);
    ASSERT_TRUE(miner_->wait_for("Settings reloaded: pool, threads changed", 1, kLongWait)) << miner_output();
    ASSERT_TRUE(miner_->wait_for("launching: 2 cpu miners", 1, kLongWait));
    ASSERT_TRUE(other.wait_for(": accepted", 1, kLongWait)) << "the new pool gets the shares";
    EXPECT_NE(miner_output().find("log-file can only change with a restart: kept as they are"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "later.log"));
    // One connection in the old bridge's record shows that the miner did not come back to it after
    // the reload. The reason tells an orderly close from a reset, which the bridge words
    // differently.
    const auto old_pool = connections_of(bridge_output());
    ASSERT_EQ(old_pool.size(), 1u);
    EXPECT_EQ(old_pool[0].why, "the miner closed the connection") << "the old connection ended in order";

    write_config("{ this is not JSON");
    miner_->send_signal(SIGHUP);
    ASSERT_TRUE(miner_->wait_for("The settings stay as they are: error: cannot read the config file", 1, kLongWait))
        << miner_output();
    // One launch at the start and one after the good reload make 2; a third would mean that the
    // broken file had restarted the threads.
    EXPECT_EQ(count_of(miner_output(), "launching: "), 2u) << "a broken file changes nothing";
    miner_->send_signal(SIGTERM);
    EXPECT_EQ(exit_status(miner_->wait_exit(10s)), 0);
}

TEST_F(ServiceRun, ReloadTakesUpTheTokenFileAndTheLogFilterAtOnce) {
    const auto port = start_bridge();
    ASSERT_NE(port, 0);
    // The file ends in a newline and the token sent by the requests does not, so the 200 answers
    // below also show that the miner drops the line end.
    const std::string token_file = dir_ / "api-token";
    std::ofstream(token_file) << "first-Token\n";
    // The filter is the one part that varies. The token file keeps its path, so a changed token
    // does not show in the config text: the reload has to read the token file again to notice it.
    const auto config = [&](const std::string& filter) {
        return "{\"mining-address\": \"" + kMiningAddress + "\", \"pool\": " + pool_json(port) +
               ", \"threads\": 1, \"api-bind\": \"127.0.0.1:0\", \"api-token-file\": \"" + token_file +
               "\", \"log-filter\": \"" + filter + "\"}";
    };
    // The proof of work's lines ("Found a share!") left out at first.
    write_config(config("info,zelvo_miner::pow=warn"));
    start_plain({"--config", config_});
    // The config binds the API to port 0, which lets the system pick a free port, so the real one
    // has to be learned from the running miner.
    const std::uint16_t api = api_port(*miner_);
    ASSERT_NE(api, 0);
    // Returns the HTTP status, or 0 when the request cannot be sent or no answer comes. 0 is no
    // HTTP status, so such a failure shows up in the comparison. Each call opens its own
    // connection.
    const auto status_with = [api](std::string_view token) {
        test::HttpConnection client(api);
        if (!client.send(test::http_request("GET", "/api/v1/summary", token))) return 0;
        const auto answer = client.read_answer();
        return answer ? answer->status : 0;
    };
    EXPECT_EQ(status_with("first-Token"), 200);
    ASSERT_TRUE(miner_->wait_for("Share accepted", 1, kLongWait));
    // Checked after a share was accepted: one has surely been found by then, so the missing line
    // is the filter's doing and not a lack of shares.
    EXPECT_EQ(miner_output().find("Found a share!"), std::string::npos);

    // Both files are complete and closed before SIGHUP is sent, so the reload sees the new token
    // and the new filter together.
    std::ofstream(token_file) << "second-Token\n";
    write_config(config("info"));
    miner_->send_signal(SIGHUP);
    ASSERT_TRUE(miner_->wait_for("Settings reloaded: log-filter, api token changed", 1, kLongWait)) << miner_output();
    EXPECT_EQ(status_with("first-Token"), 403) << "the old token is refused";
    EXPECT_EQ(status_with("second-Token"), 200);
    EXPECT_TRUE(miner_->wait_for("Found a share!", 1, kLongWait)) << "the new filter shows the proof of work's lines";
    EXPECT_EQ(count_of(miner_output(), "launching: "), 1u) << "neither change needs a new connection";
    EXPECT_EQ(miner_output().find("second-Token"), std::string::npos) << "the token is never logged";
    miner_->send_signal(SIGTERM);
    EXPECT_EQ(exit_status(miner_->wait_exit(10s)), 0);
}

TEST_F(ServiceRun, TheLogFileRotatesAtItsSize) {
    const auto port = start_bridge();
    ASSERT_NE(port, 0);
    const std::string log = dir_ / "miner.log";
    // Colour on the error stream, never in the file.
    start_plain({"-a", kMiningAddress, "-s", "127.0.0.1:" + std::to_string(port), "-t", "1", "--debug", "--log-file",
                 log, "--log-file-size", "1K", "--log-file-count", "2"},
                {"ZELVO_LOG_STYLE=always"});
    // The second rotated file can exist only after two rotations: the live log becomes
    // miner.1.log, and the next rotation moves that on to miner.2.log. The small limit and --debug
    // bring this about quickly.
    ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "miner.2.log"); }, kLongWait)) << "rotated twice";
    miner_->send_signal(SIGTERM);
    EXPECT_EQ(exit_status(miner_->wait_exit(10s)), 0);

    EXPECT_FALSE(fs::exists(dir_ / "miner.3.log")) << "two rotated files kept";
    // Levels are padded to five characters, hence the space after INFO and WARN. regex_match has
    // to cover the whole line, so a line cut in two by a rotation would fail.
    const std::regex line(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (TRACE|DEBUG|INFO |WARN |ERROR) [a-z_:]+\] .*)");
    for (const char* name : {"miner.log", "miner.1.log", "miner.2.log"}) {
        const std::string text = read_file(dir_ / name);
        // The limit of 1K is 1024 bytes; the other 512 are slack, so a file passes at up to 1536
        // bytes.
        EXPECT_LE(text.size(), 1024u + 512u) << name;
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << name << " has colour codes";
        std::istringstream lines(text);
        for (std::string l; std::getline(lines, l);) {
            // Lines indented by four spaces continue the entry above them and carry no header of
            // their own.
            if (!l.starts_with("    ")) {
                EXPECT_TRUE(std::regex_match(l, line)) << name << ": " << l;
            }
        }
    }
    EXPECT_NE(read_file(log).find("INFO  zelvo_miner] Shares: found "), std::string::npos)
        << "the last summary is in the file";
    EXPECT_NE(miner_output().find("\x1b["), std::string::npos) << "the error stream keeps its colour";
}

TEST_F(ServiceRun, LinesToTheJournalCarryTheirPriority) {
    // JOURNAL_STREAM names the file the error stream goes to, as systemd names the
    // journal's stream.
    const std::string err = dir_ / "stderr";
    // After the script, "sh" is $0, the error file $1 and the miner $2. The shell first points its
    // own stderr at the file, then has stat print that file's device and inode as "device:inode",
    // the form systemd uses. The last exec turns the shell into the miner, so the exit status
    // awaited below is the miner's own.
    miner_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c",
                                 "exec 2>\"$1\"; JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$2\" -a x",
                                 "sh", err, kBinDir + "/zelvo_miner"},
        std::vector<std::string>{"ZELVO_PLUGINS=off"});
    EXPECT_EQ(exit_status(miner_->wait_exit(10s)), 1) << "no workers";
    const std::string text = read_file(err);
    // The prefixes are syslog priorities: 6 is informational, 3 is error.
    EXPECT_NE(text.find("<6>["), std::string::npos) << text;
    EXPECT_NE(text.find("<3>["), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR zelvo_miner] No workers specified"), std::string::npos) << text;
    // Every log line (not the plain lines before logging starts, nor the last "Error: ").
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
        // "Z " ends the timestamp and "] " ends the header, so a line holding both is taken for a
        // log line. The pattern below admits priorities 3, 6 and 7; a warning, priority 4, would
        // fail the test.
        if (l.find("Z ") != std::string::npos && l.find("] ") != std::string::npos) {
            EXPECT_TRUE(std::regex_search(l, std::regex("^<[367]>\\[\\d{4}-"))) << l;
        }
    }
}

// What /proc tells of each thread of `pid`: its scheduling policy, nice value and
// allowed processors.
struct ThreadView {
    // -1 is no scheduling policy, so a thread whose policy line was not found does not pass for
    // SCHED_IDLE.
    int policy = -1;
    int nice = 0;
    std::string cpus;
};
std::vector<ThreadView> threads_of(pid_t pid) {
    std::vector<ThreadView> out;
    std::error_code ignored;
    // With the error code given, a process directory that cannot be opened yields an empty list
    // instead of an exception.
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        ThreadView view;
        std::istringstream sched(read_file(task.path() / "sched"));
        for (std::string line; std::getline(sched, line);) {
            if (line.starts_with("policy")) view.policy = std::stoi(line.substr(line.find(':') + 1));
        }
        const std::string stat = read_file(task.path() / "stat");
        // The second field of stat is the thread's name in brackets, which may itself hold spaces
        // and brackets. Cutting after the last ')' and the space behind it makes f[0] field 3, so
        // f[i] is field i + 3 and f[16] is field 19.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
        if (f.size() > 16) view.nice = std::stoi(f[16]);  // field 19 of stat, counted after the name
        std::istringstream status(read_file(task.path() / "status"));
        for (std::string line; std::getline(status, line);) {
            // "Cpus_allowed_list:" is 18 characters long, so the search for the value starts right
            // behind the colon. A pinned thread shows a single number such as "3", an unpinned one
            // typically a range such as "0-7".
            if (line.starts_with("Cpus_allowed_list:")) view.cpus = line.substr(line.find_first_not_of(" \t", 18));
        }
        out.push_back(view);
    }
    return out;
}

TEST_F(ServiceRun, ProcessorThreadsTakeTheirPriorityAndProcessor) {
    cpu_set_t usable;
    // Asks for the processors this test may itself run on, which can be fewer than the machine
    // has. The loop below takes the two lowest: from 2-5 it keeps 2 and 3.
    ASSERT_EQ(sched_getaffinity(0, sizeof usable, &usable), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
        if (CPU_ISSET(cpu, &usable)) cpus.push_back(cpu);
    }
    if (cpus.size() < 2) GTEST_SKIP() << "needs two logical processors";
    const auto port = start_bridge();
    ASSERT_NE(port, 0);
    struct Case {
        std::string priority;
        bool (*taken)(const ThreadView&);
    };
    // The cases exclude each other: "idle" is a scheduling policy, "low" a nice value of 10 under
    // another policy.
    const Case cases[] = {
        {"idle", [](const ThreadView& t) { return t.policy == SCHED_IDLE; }},
        {"low", [](const ThreadView& t) { return t.nice == 10 && t.policy != SCHED_IDLE; }},
    };
    // Listed the other way round: thread 0 on the second processor.
    const std::string list = std::to_string(cpus[1]) + "," + std::to_string(cpus[0]);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.priority);
        start_plain({"-a", kMiningAddress, "-s", "127.0.0.1:" + std::to_string(port), "-t", "2", "--cpu-priority",
                     c.priority, "--cpu-affinity", list});
        ASSERT_TRUE(miner_->wait_for("Found a share!", 1, kLongWait));
        std::vector<ThreadView> placed;
        ASSERT_TRUE(eventually(
            [&] {
                placed.clear();
                for (const auto& t : threads_of(miner_->pid())) {
                    if (c.taken(t)) placed.push_back(t);
                }
                // Exactly two, so the test also fails if the miner's other threads took on the
                // priority. The list is cleared on each try because threads may still be setting
                // themselves up.
                return placed.size() == 2;
            },
            kLongWait));
        // /proc does not tell which of the miner's threads is which, so both sides are sorted and
        // compared as sets. They are sorted as text ("10" before "9"), which does no harm as both
        // sides follow the same order.
        std::vector<std::string> pinned = {placed[0].cpus, placed[1].cpus};
        std::sort(pinned.begin(), pinned.end());
        std::vector<std::string> expected = {std::to_string(cpus[0]), std::to_string(cpus[1])};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(pinned, expected) << "each thread on one listed processor";
        miner_->send_signal(SIGTERM);
        EXPECT_EQ(exit_status(miner_->wait_exit(10s)), 0);
    }

    // No pool is given either, and that too ends with status 1, so it is the message that shows
    // the refusal was for the short processor list.
    start_plain({"-a", kMiningAddress, "-t", "3", "--cpu-affinity", list});
    EXPECT_EQ(exit_status(miner_->wait_exit(10s)), 1);
    EXPECT_NE(miner_output().find("3 processor threads, but only 2 logical processors listed"), std::string::npos);
}

// A datagram socket where systemd's would be, and every message that reaches it.
class NotifySocket {
public:
    // A failed socket or bind is kept in bound_ for the test to assert on. The object has to exist
    // before the miner starts, as the miner sends to the path from its first message on.
    explicit NotifySocket(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // One byte is left untouched, and the zeroed struct makes it the terminator. On Linux
        // sun_path has 108 bytes, so the path may be at most 107 long.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval wait{0, 100 * 1000};  // the reader looks at `done_` this often
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        // Started in the constructor's body, when all members exist: mutex_ and messages_ are
        // declared after reader_, so a thread started in the initialiser list could use them too
        // early.
        reader_ = std::thread([this] {
            char buffer[4096];
            while (!done_) {
                // A datagram socket hands over one whole message per call, so each entry in
                // messages_ is one notification, with any newlines inside it kept.
                const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
                // Covers the 100 ms timeout, which returns -1, and leads back to the check of
                // done_.
                if (got <= 0) continue;
                std::lock_guard lock(mutex_);
                messages_.emplace_back(buffer, static_cast<std::size_t>(got));
            }
        });
    }
    // The flag comes first, or the join would wait for ever; the reader sees it within about 100
    // ms. The descriptor is closed after the join so that the reader cannot receive on a closed or
    // reused number.
    ~NotifySocket() {
        done_ = true;
        reader_.join();
        ::close(fd_);
    }
    bool bound() const { return bound_; }
    // Hands out a copy made under the lock, so callers can index it while the reader goes on
    // adding.
    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // The index of the first message from `from` on that starts with `text`, or -1.
    long find(std::string_view text, long from = 0) const {
        // Messages are only appended, so an index found in this copy stays right for later calls,
        // and a search can go on from index + 1.
        const auto all = messages();
        for (std::size_t i = static_cast<std::size_t>(std::max(from, 0L)); i < all.size(); ++i) {
            if (all[i].starts_with(text)) return static_cast<long>(i);
        }
        return -1;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
    std::atomic<bool> done_{false};
    std::thread reader_;
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

TEST_F(ServiceRun, NotifyProtocolReadyStatusWatchdogReloadStop) {
    // Jobs well within the pool's time limit, so that the miner is healthy until
    // the bridge falls silent.
    const auto port = start_bridge({"--job-interval", "0.5"});
    ASSERT_NE(port, 0);
    NotifySocket systemd(dir_ / "notify");
    ASSERT_TRUE(systemd.bound());
    write_config("{\"mining-address\": \"" + kMiningAddress + "\", \"pool\": " + pool_json(port) +
                 ", \"threads\": 1, \"pool-timeout\": 2}");
    // Pings every half second while healthy.
    start_plain({"--config", config_}, {"NOTIFY_SOCKET=" + dir_ / "notify", "WATCHDOG_USEC=1000000"});

    // WATCHDOG_USEC is in microseconds, so the limit is one second and a ping is due every half
    // second.
    ASSERT_TRUE(eventually([&] { return systemd.find("WATCHDOG=1") >= 0; }, kLongWait)) << "no ping once mining runs";
    const long ready = systemd.find("READY=1");
    EXPECT_EQ(ready, 0) << "READY=1 comes first";
    const long status = systemd.find("STATUS=");
    ASSERT_GE(status, 0);
    EXPECT_TRUE(std::regex_match(
        systemd.messages()[static_cast<std::size_t>(status)],
        std::regex(
            R"(STATUS=[0-9.]+ [KMGT]?hash/s, shares: \d+ accepted, \d+ stale, \d+ rejected, \d+ lost; .*pool 127\.0\.0\.1:\d+)")))
        << systemd.messages()[static_cast<std::size_t>(status)];

    // The config file has not changed, yet the reload still has to be announced and ended.
    // Searching from ready + 1 skips the READY=1 of the start.
    miner_->send_signal(SIGHUP);
    ASSERT_TRUE(eventually([&] { return systemd.find("READY=1", ready + 1) >= 0; }, kLongWait));
    const long reloading = systemd.find("RELOADING=1");
    ASSERT_GE(reloading, 0);
    EXPECT_LT(reloading, systemd.find("READY=1", ready + 1)) << "RELOADING=1, then READY=1";
    // The protocol wants the time stamp in the same datagram as RELOADING=1, on a line of its own,
    // so it is looked for inside that one message.
    EXPECT_NE(systemd.messages()[static_cast<std::size_t>(reloading)].find("\nMONOTONIC_USEC="), std::string::npos);

    // A pool that falls silent: once the miner gives up on it, its health has
    // failed (no job for the time limit) and stays so on the connections after.
    // The status goes on; the watchdog is fed no more.
    const std::size_t ends = count_of(miner_output(), "Client closed with error");
    bridge_->send_signal(SIGUSR1);
    ASSERT_TRUE(miner_->wait_for("Client closed with error", ends + 1, kLongWait));
    // The number of messages so far is also the index of the next one to arrive.
    const long unhealthy = static_cast<long>(systemd.messages().size());
    // The first status after it may still come from a look at the miner taken before.
    const auto next_status = [&](long from) {
        long found = -1;
        EXPECT_TRUE(eventually([&] { return (found = systemd.find("STATUS=", from)) >= 0; })) << "the status goes on";
        return found;
    };
    const long first = next_status(unhealthy);
    ASSERT_GE(first, 0);
    long later = first;
    // Three more status messages give a ping the time to turn up before its absence is checked. A
    // missing status has already failed the test inside next_status, and its -1 ends the loop.
    for (int i = 0; i < 3 && later >= 0; ++i) later = next_status(later + 1);
    EXPECT_LT(systemd.find("WATCHDOG=1", first + 1), 0) << "no ping while the miner is unhealthy";

    miner_->send_signal(SIGTERM);
    EXPECT_EQ(exit_status(miner_->wait_exit(10s)), 0);
    const long stopping = systemd.find("STOPPING=1");
    // Reloading is at least 0 here, so this also fails when no STOPPING=1 was found and the index
    // is -1.
    ASSERT_GT(stopping, reloading);
    EXPECT_LT(systemd.find("READY=1", stopping), 0) << "nothing is ready after the stop";
}

}  // namespace
}  // namespace zelvo::e2e
