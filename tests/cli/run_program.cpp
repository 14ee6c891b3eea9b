/*
 * Runs the built miner as a child process from a private temporary folder and returns what it
 * wrote and how it ended. One poll loop in run() drains stdout and stderr together, so neither
 * pipe can fill up and block the child, and the same loop watches for the stop text and the
 * deadline. The child is reaped after the loop, and its wait status is then sorted into an own
 * exit, a crash or a stop by the runner.
 */
#include "run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace zelvo::testing {

MinerCopy::MinerCopy() {
    // mkdtemp overwrites the six X in this buffer, so the folder's real name is known only after
    // the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "zelvo-cli-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::filesystem::copy_file(std::filesystem::path(ZELVO_BIN_DIR) / "zelvo_miner", program());
}

MinerCopy::~MinerCopy() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

RunResult MinerCopy::run(const std::vector<std::string>& args, const RunOptions& options) const {
    std::vector<std::string> argv_text{program().string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("ZELVO_LOG")) env_text.emplace_back(*e);
    env_text.insert(env_text.end(), options.env.begin(), options.env.end());
    std::vector<char*> argv, envp;
    // The pointers refer into the strings, so argv_text and env_text must not change from here on.
    for (auto& a : argv_text) argv.push_back(a.data());
    for (auto& e : env_text) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null_in = ::open("/dev/null", O_RDONLY);
        ::dup2(null_in, 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    RunResult result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    bool stopped = false;
    std::optional<std::chrono::steady_clock::time_point> stop_time;
    int open_streams = 2;
    while (open_streams > 0) {
        const auto now = std::chrono::steady_clock::now();
        // The first sighting fixes stop_time: with a linger of 300 ms, output is collected for
        // about 300 ms more before the kill.
        if (!stop_time && !options.stop_at.empty() && result.err.find(options.stop_at) != std::string::npos)
            stop_time = now + options.linger;
        // The loop goes on after the kill until both streams end, so output still in the pipes is
        // kept.
        if (!stopped && ((stop_time && now >= *stop_time) || now > deadline)) {
            ::kill(pid, SIGKILL);  // our own child, by its id
            stopped = true;
        }
        // The 100 ms limit lets the time checks above run even while the child is silent.
        if (::poll(fds, 2, 100) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so a finished stream is not reported again.
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // After a stop by the runner, `exited` stays false even if the child managed to exit first.
    if (!stopped && WIFEXITED(status)) {
        result.exited = true;
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status) && !(stopped && WTERMSIG(status) == SIGKILL)) {
        result.crash_signal = WTERMSIG(status);
    }
    return result;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace zelvo::testing
