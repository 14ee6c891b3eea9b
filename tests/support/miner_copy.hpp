// The real zelvo_miner run from a private copy in a scratch folder, so that only
// the plug-ins a test places beside it take part, never those of the build's bin
// folder. The scratch folder is <root>/bin; it goes with the object.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_dir.hpp"

namespace zelvo::test {

struct RunResult {
    bool exited = false;   // ended by itself, not stopped by the runner
    int status = -1;       // exit status when `exited`
    int crash_signal = 0;  // the signal that ended it, unless the runner stopped it
    std::string out;
    std::string err;
};

struct RunOptions {
    std::vector<std::string> env;  // "NAME=value", added to the environment (see child_process.hpp)
    std::filesystem::path cwd;     // empty: the test's own
    std::string stop_at;           // stop the program once stderr contains this (empty: wait for the end)
    std::chrono::milliseconds linger{0};  // keep reading this long after `stop_at` appeared
    std::chrono::seconds timeout{60};     // stopped after this long in any case
};

// Runs `argv` (argv[0] the program) with standard output and error apart.
RunResult run_program(std::vector<std::string> argv, const RunOptions& options = {});

class MinerCopy {
public:
    MinerCopy();
    MinerCopy(const MinerCopy&) = delete;
    MinerCopy& operator=(const MinerCopy&) = delete;

    // The scratch folder's parent, free for whatever else a test needs.
    const std::filesystem::path& root() const { return root_.path(); }
    // The folder of the copy, where it looks for plug-ins.
    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path program() const { return dir_ / "zelvo_miner"; }
    RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) const;

private:
    ScratchDir root_{"zelvo-miner"};
    std::filesystem::path dir_;
};

}  // namespace zelvo::test
