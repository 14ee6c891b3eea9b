// Spawning, watching and reaping test children.
#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace zelvo::e2e {

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> env) {
    // Everything the child needs is prepared before fork: between fork and exec
    // only async-signal-safe calls are allowed.
    // An entry of `env` replaces the test's own of the same name: with both, the
    // child's getenv() would find the test's first.
    auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=') + 1); };
    // Inherited entries come first, without those that `env` replaces. Names are compared up to
    // and including '=', so ZELVO_LOG=info replaces ZELVO_LOG=error but leaves ZELVO_LOG_STYLE
    // alone.
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view inherited(*e);
        const bool replaced = std::any_of(env.begin(), env.end(),
                                          [&](const std::string& entry) { return name_of(entry) == name_of(inherited); });
        if (!replaced) environment.emplace_back(inherited);
    }
    for (auto& entry : env) environment.push_back(std::move(entry));
    // These arrays point into argv and environment, which must stay unchanged until the child has
    // called execve.
    std::vector<char*> argv_ptrs;
    for (auto& a : argv) argv_ptrs.push_back(a.data());
    argv_ptrs.push_back(nullptr);
    std::vector<char*> env_ptrs;
    for (auto& e : environment) env_ptrs.push_back(e.data());
    env_ptrs.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    // Taken before the fork, so that the child can compare it with its parent at that time.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        close(fds[0]);
        close(fds[1]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid_ == 0) {
        // Dies with the test process, even if that one is killed outright.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the test process died before prctl took effect, no death signal would come; a changed
        // parent id reveals that case.
        if (getppid() != parent) _exit(127);
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        execve(argv_ptrs[0], argv_ptrs.data(), env_ptrs.data());
        const char message[] = "exec failed\n";
        (void)!write(STDERR_FILENO, message, sizeof message - 1);
        _exit(127);
    }
    // The parent must drop its write end, or the reader would never see end of file and the join
    // in the destructor would hang.
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] { read_loop(fd); });
}

ChildProcess::~ChildProcess() {
    // Once status_ is set the process has been reaped and its id may belong to another process, so
    // it must not be signalled.
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // The pipe reaches end of file once the child (and anything that inherited
    // its output) is gone.
    if (reader_.joinable()) reader_.join();
}

// Runs on the reader thread and is the only writer of output_ and closed_. The lock is taken after
// read returns, so a silent child does not block output() or the waiters.
void ChildProcess::read_loop(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        output_.append(buffer, static_cast<std::size_t>(n));
        changed_.notify_all();
    }
    close(fd);
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

std::string ChildProcess::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

// `ready` is called with mutex_ held, so it must not call output() or another waiting method of
// the same object: the mutex is not recursive.
bool ChildProcess::wait_until(const std::function<bool(const std::string&)>& ready,
                              std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (ready(output_)) return true;
        // Tested after `ready`, so text that arrived just before the end of the output still
        // counts.
        if (closed_) return false;
        // Output may have arrived as the deadline passed, hence one last check.
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return ready(output_);
    }
}

bool ChildProcess::wait_for(std::string_view text, std::size_t count, std::chrono::milliseconds timeout) const {
    return wait_until([&](const std::string& out) { return count_of(out, text) >= count; }, timeout);
}

// Reaps the child as a side effect: the first call that finds it ended stores its wait status, and
// later calls answer from status_.
bool ChildProcess::running() {
    if (status_) return false;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        status_ = status;
        await_output_end();
        return false;
    }
    return r == 0;
}

void ChildProcess::await_output_end() const {
    // The reader may not have taken the child's last lines yet. Bounded, since
    // something the child started could still hold the pipe open.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return closed_; });
}

// Polls running() every 20 ms, which also does the reaping, so a returned status comes with the
// output wait already done.
std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (running()) {
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
    return status_;
}

// A child that has already ended gets no signal and its stored status is returned. One that
// ignores SIGTERM is killed after `grace`, and its status then shows SIGKILL.
std::optional<int> ChildProcess::terminate(std::chrono::milliseconds grace) {
    if (!running()) return status_;
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + grace;
    while (Clock::now() < deadline) {
        if (!running()) return status_;
        std::this_thread::sleep_for(20ms);
    }
    kill(pid_, SIGKILL);
    int status = 0;
    if (waitpid(pid_, &status, 0) == pid_) {
        status_ = status;
        await_output_end();
    }
    return status_;
}

std::size_t count_of(std::string_view haystack, std::string_view needle) {
    std::size_t count = 0;
    // The search resumes one character further on, so overlapping matches count: "aa" occurs twice
    // in "aaa".
    for (auto pos = haystack.find(needle); pos != std::string_view::npos; pos = haystack.find(needle, pos + 1)) {
        ++count;
    }
    return count;
}

std::vector<std::string> lines_with(const std::string& text, std::string_view needle) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline still counts as a line.
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (line.find(needle) != std::string_view::npos) lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace zelvo::e2e
