// A child process for end-to-end tests: started with its standard output and error
// merged into one pipe, read continuously into memory, and always killed and reaped
// when the handle goes away, whatever path the test takes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zelvo::e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ChildProcess {
public:
    // argv[0] is the path of the program. `env` entries ("NAME=value") are added to
    // the test's own environment, in place of its entries of the same name.
    ChildProcess(std::vector<std::string> argv, std::vector<std::string> env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Everything the child wrote so far.
    std::string output() const;

    // Waits until `ready` holds for the output so far, or the timeout passes, or
    // the child has closed its output. Returns whether `ready` held.
    bool wait_until(const std::function<bool(const std::string&)>& ready, std::chrono::milliseconds timeout) const;
    // Waits until `text` appears at least `count` times.
    bool wait_for(std::string_view text, std::size_t count, std::chrono::milliseconds timeout) const;

    // Whether the process is still running (not yet reaped).
    bool running();
    // Waits for the process to end by itself; its wait status, or nothing when it
    // still runs after `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL after `grace`; returns the wait status, if it was reaped.
    std::optional<int> terminate(std::chrono::milliseconds grace = 5s);

private:
    void read_loop(int fd);
    // After reaping: until the reader has seen the end of the child's output.
    void await_output_end() const;

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::thread reader_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string output_;
    bool closed_ = false;
};

std::size_t count_of(std::string_view haystack, std::string_view needle);

// The lines of `text` that contain `needle`.
std::vector<std::string> lines_with(const std::string& text, std::string_view needle);

}  // namespace zelvo::e2e
