/*
 * Runs a program until it ends, its stderr shows a chosen text or its time is up, then turns the
 * wait status and captured streams into a RunResult. MinerCopy sets up a folder with nothing but
 * the miner in it and sends its runs through the same runner.
 */
#include "support/miner_copy.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>

#include "support/child_process.hpp"
#include "support/text_search.hpp"

namespace zelvo::test {

RunResult run_program(std::vector<std::string> argv, const RunOptions& options) {
    ChildOptions child_options;
    child_options.env = options.env;
    child_options.cwd = options.cwd;
    child_options.merge_output = false;
    ChildProcess child(std::move(argv), std::move(child_options));
    const auto deadline = Clock::now() + options.timeout;
    const auto left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()); };

    std::optional<int> status;
    if (!options.stop_at.empty() &&
        child.wait_until([&](const Output& o) { return contains(o.err, options.stop_at); }, left())) {
        status = child.wait_exit(options.linger);
    } else {
        // Also reached when the text never came. That wait used up the same deadline, so the rest
        // may be negative and is raised to 0.
        status = child.wait_exit(std::max(left(), std::chrono::milliseconds(0)));
    }
    // No status means the program outlived its wait.
    if (!status) status = child.kill();

    RunResult result;
    if (status && WIFEXITED(*status)) {
        result.exited = true;
        result.status = WEXITSTATUS(*status);
    } else if (status && WIFSIGNALED(*status)) {
        result.crash_signal = WTERMSIG(*status);
    }
    Output output = child.streams();
    result.out = std::move(output.out);
    result.err = std::move(output.err);
    return result;
}

// root_ is declared before dir_, so the scratch folder already exists when dir_ is derived from
// it.
MinerCopy::MinerCopy() : dir_(root_.path() / "bin") {
    std::filesystem::create_directory(dir_);
    std::filesystem::copy_file(std::filesystem::path(ZELVO_BIN_DIR) / "zelvo_miner", program());
    std::filesystem::permissions(program(), std::filesystem::perms::owner_all);
}

RunResult MinerCopy::run(const std::vector<std::string>& args, const RunOptions& options) const {
    std::vector<std::string> argv{program().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(std::move(argv), options);
}

}  // namespace zelvo::test
