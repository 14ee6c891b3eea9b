// Spawning, watching and reaping test children.
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/text_search.hpp"

// Starts a program with its output on pipes, collects that output on a reader thread, and tracks
// and ends the process by its id. The constructor forks and execs; read_loop() then appends to
// output_ and signals changed_, on which the output waits sleep under mutex_. The end of the
// process goes through running(), which reaps without blocking and on which wait_exit(),
// terminate() and kill() build. status_ and killed_ are used without mutex_, so calls that poll or
// end the process belong on one thread.
extern char** environ;

namespace zelvo::test {
namespace {

std::runtime_error system_error(const char* call) {
    return std::runtime_error(std::string(call) + ": " + std::strerror(errno));
}

ChildOptions merged_with(std::vector<std::string> env) {
    ChildOptions options;
    options.env = std::move(env);
    return options;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> env)
    : ChildProcess(std::move(argv), merged_with(std::move(env))) {}

ChildProcess::ChildProcess(std::vector<std::string> argv, ChildOptions options) {
    // Everything the child needs is prepared before fork: between fork and exec
    // only async-signal-safe calls are allowed.
    // An entry of `env` replaces the test's own of the same name: with both, the
    // child's getenv() would find the test's first.
    auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=') + 1); };
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view inherited(*e);
        // name_of keeps the '=', so "FOO=1" gives "FOO=" and does not replace "FOOBAR=1".
        const bool replaced = std::any_of(options.env.begin(), options.env.end(),
                                          [&](const std::string& entry) { return name_of(entry) == name_of(inherited); });
        if (!replaced && !inherited.starts_with("ZELVO_LOG")) environment.emplace_back(inherited);
    }
    for (auto& entry : options.env) environment.push_back(std::move(entry));
    // The pointers borrow from argv and environment, so neither may change until execve has run.
    // Both arrays need the closing null.
    std::vector<char*> argv_ptrs;
    for (auto& a : argv) argv_ptrs.push_back(a.data());
    argv_ptrs.push_back(nullptr);
    std::vector<char*> env_ptrs;
    for (auto& e : environment) env_ptrs.push_back(e.data());
    env_ptrs.push_back(nullptr);
    const std::string cwd = options.cwd.string();

    int out_pipe[2];
    // -1 marks the missing second pipe of merged output; the later checks for >= 0 rely on it.
    int err_pipe[2] = {-1, -1};
    // Close-on-exec keeps the original pipe ends out of the new program. The copies dup2 makes on
    // descriptors 1 and 2 do not inherit the flag and stay open.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) throw system_error("pipe2");
    if (!options.merge_output && pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        throw system_error("pipe2");
    }
    const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Taken before fork, so that the child can tell whether its parent is still the same process.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], null_in}) {
            if (fd >= 0) close(fd);
        }
        throw system_error("fork");
    }
    if (pid_ == 0) {
        // Dies with the test process, even if that one is killed outright.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent id reveals that.
        if (getppid() != parent) _exit(127);
        if (null_in >= 0) dup2(null_in, STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        // Merged, both descriptors refer to the same pipe, which keeps the order of writing.
        dup2(options.merge_output ? out_pipe[1] : err_pipe[1], STDERR_FILENO);
        // Comes before execve, so a relative argv[0] is looked up from the new directory.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            const char message[] = "chdir failed\n";
            (void)!write(STDERR_FILENO, message, sizeof message - 1);
            _exit(126);
        }
        execve(argv_ptrs[0], argv_ptrs.data(), env_ptrs.data());
        const char message[] = "exec failed\n";
        (void)!write(STDERR_FILENO, message, sizeof message - 1);
        // Reached only when execve failed. _exit skips the exit handlers and the stdio buffers
        // copied from the test process.
        _exit(127);
    }
    if (null_in >= 0) close(null_in);
    // While the parent held a write end, the reader would never see end of file and joining it
    // would hang.
    close(out_pipe[1]);
    if (err_pipe[1] >= 0) close(err_pipe[1]);
    // The reader takes over the read ends and closes them itself. It uses this object's members,
    // so the destructor has to join it.
    reader_ = std::thread([this, out = out_pipe[0], err = err_pipe[0]] { read_loop(out, err); });
}

ChildProcess::~ChildProcess() {
    // Once status_ or killed_ is set the child has been reaped, and its id may already belong to
    // another process.
    if (pid_ > 0 && !status_ && !killed_) {
        ::kill(pid_, SIGKILL);  // our own child, by its id
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // The pipes reach end of file once the child (and anything that inherited
    // its output) is gone.
    if (reader_.joinable()) reader_.join();
}

void ChildProcess::read_loop(int out_fd, int err_fd) {
    // With merged output err_fd is -1, an entry poll ignores and reports with no events.
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_streams = err_fd >= 0 ? 2 : 1;
    while (open_streams > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up can arrive with data still in the pipe, so it leads to a read as well;
            // only a read of 0 bytes or an error closes the stream.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                std::lock_guard lock(mutex_);
                (i == 0 ? output_.out : output_.err).append(buffer, static_cast<std::size_t>(n));
                changed_.notify_all();
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;  // poll skips negative descriptors
                --open_streams;
            }
        }
    }
    for (const auto& f : fds) {
        if (f.fd >= 0) close(f.fd);
    }
    // Set under the lock, so a waiter cannot miss the change between testing closed_ and going to
    // sleep.
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

Output ChildProcess::streams() const {
    std::lock_guard lock(mutex_);
    return output_;
}

std::string ChildProcess::output() const {
    std::lock_guard lock(mutex_);
    return output_.out;
}

// `ready` runs with mutex_ held, so it must not call streams(), output() or another wait on this
// object: the mutex is not recursive.
bool ChildProcess::wait_until(const std::function<bool(const Output&)>& ready,
                              std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Tested before closed_, so text in the child's last output still counts after both
        // streams have ended.
        if (ready(output_)) return true;
        if (closed_) return false;
        // The deadline is fixed at the start, so steady output does not extend the wait. On
        // timeout the condition gets one last look.
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return ready(output_);
    }
}

bool ChildProcess::wait_until(const std::function<bool(const std::string&)>& ready_out,
                              std::chrono::milliseconds timeout) const {
    return wait_until([&](const Output& o) { return ready_out(o.out); }, timeout);
}

bool ChildProcess::wait_for(std::string_view text, std::size_t count, std::chrono::milliseconds timeout) const {
    return wait_until([&](const std::string& out) { return count_of(out, text) >= count; }, timeout);
}

bool ChildProcess::running() {
    if (status_ || killed_) return false;
    int status = 0;
    // Returns 0 while the child runs and its id once it has ended. That second answer comes only
    // once, so the status is stored for later calls.
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        status_ = status;
        await_output_end();
        return false;
    }
    return r == 0;
}

void ChildProcess::reap_blocking() {
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    // After kill() the status is dropped, which is why killed_ must be set before this runs.
    if (r == pid_ && !killed_) status_ = status;
    await_output_end();
}

void ChildProcess::await_output_end() const {
    // The reader may not have taken the child's last lines yet. Bounded, since
    // something the child started could still hold the pipes open.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return closed_; });
}

// Polls every 20 ms and checks at least once, even with a zero timeout. The result is the raw wait
// status: on Linux, exit code 3 arrives as 768, to be taken apart with WIFEXITED and WEXITSTATUS.
std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (running()) {
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
    return status_;
}

std::optional<int> ChildProcess::terminate(std::chrono::milliseconds grace) {
    if (!running()) return status_;
    ::kill(pid_, SIGTERM);
    if (const auto status = wait_exit(grace)) return status;
    ::kill(pid_, SIGKILL);
    // killed_ stays false here, so unlike after kill() the returned status shows the death by
    // SIGKILL.
    reap_blocking();
    return status_;
}

std::optional<int> ChildProcess::kill() {
    if (!running()) return status_;
    ::kill(pid_, SIGKILL);
    killed_ = true;
    reap_blocking();
    return std::nullopt;
}

bool ChildProcess::send_signal(int signal) {
    if (!running()) return false;
    return ::kill(pid_, signal) == 0;
}

}  // namespace zelvo::test
