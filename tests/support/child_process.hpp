// A program started by a test: its output read continuously into memory (standard
// output and error apart, or merged into one stream in the order written), waits on
// that output bounded in time, and the process always killed and reaped when the
// handle goes, whatever path the test takes.
//
// The child gets a copy of the test's environment without the logging settings
// (ZELVO_LOG*), so that a developer's own settings never change what a test sees,
// plus the entries the test adds (each in place of an inherited one of the same
// name: with both, the child's getenv() would find the first); its standard input is /dev/null.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zelvo::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct ChildOptions {
    std::vector<std::string> env;  // "NAME=value", in place of the test's entry of that name
    std::filesystem::path cwd;     // empty: the test's own
    bool merge_output = true;      // standard error into standard output
};

// What a child wrote so far. With merged output everything is in `out`.
struct Output {
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    // argv[0] is the path of the program.
    explicit ChildProcess(std::vector<std::string> argv, ChildOptions options = {});
    // Merged output, `env` added to the environment.
    ChildProcess(std::vector<std::string> argv, std::vector<std::string> env);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    Output streams() const;
    // Standard output so far (everything, with merged output).
    std::string output() const;

    // Waits until `ready` holds for the output so far, the timeout passes, or the
    // child has closed both streams. Returns whether `ready` held.
    bool wait_until(const std::function<bool(const Output&)>& ready, std::chrono::milliseconds timeout) const;
    bool wait_until(const std::function<bool(const std::string&)>& ready_out, std::chrono::milliseconds timeout) const;
    // Waits until `text` appears at least `count` times on standard output.
    bool wait_for(std::string_view text, std::size_t count, std::chrono::milliseconds timeout) const;

    // Whether the process is still running (not yet reaped).
    bool running();
    // Waits for the process to end by itself; its wait status, or nothing when it
    // still runs after `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    pid_t pid() const noexcept { return pid_; }
    // Sends `signal` (SIGINT, SIGHUP, or a fault a test asks of a program, SIGUSR1
    // say) unless the process has ended; whether it was sent.
    bool send_signal(int signal);
    // SIGTERM, then SIGKILL after `grace`; returns the wait status, if it was reaped.
    std::optional<int> terminate(std::chrono::milliseconds grace = 5s);
    // SIGKILL unless it has ended; the wait status when it had ended by itself.
    std::optional<int> kill();

private:
    void read_loop(int out_fd, int err_fd);
    void reap_blocking();
    // After reaping: until the reader has seen the end of the child's output.
    void await_output_end() const;

    pid_t pid_ = -1;
    std::optional<int> status_;  // the wait status once reaped
    bool killed_ = false;        // reaped after our SIGKILL: status_ stays empty
    std::thread reader_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Output output_;
    bool closed_ = false;
};

}  // namespace zelvo::test
