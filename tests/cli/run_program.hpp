// Runs the real zelvo_miner for end-to-end tests: from a private copy in a fresh
// folder (so plug-ins of the build do not take part), with stdout and stderr kept
// apart, and stopped once a given text appears on stderr (the miner runs for ever
// once it has started).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zelvo::testing {

struct RunResult {
    bool exited = false;   // ended by itself, not stopped by the runner
    int status = -1;       // exit status when `exited`
    int crash_signal = 0;  // the signal that ended it, unless the runner stopped it
    std::string out;
    std::string err;
};

struct RunOptions {
    std::vector<std::string> env;  // "NAME=value", added to a copy of ours without ZELVO_LOG*
    std::string stop_at;           // stop the program once stderr contains this (empty: wait for the end)
    std::chrono::milliseconds linger{0};  // keep reading this long after `stop_at` appeared
    std::chrono::seconds timeout{60};
};

// A folder holding only a copy of the miner; removed with the object.
class MinerCopy {
public:
    MinerCopy();
    ~MinerCopy();
    MinerCopy(const MinerCopy&) = delete;
    MinerCopy& operator=(const MinerCopy&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path program() const { return dir_ / "zelvo_miner"; }
    RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) const;

private:
    std::filesystem::path dir_;
};

// The lines of `text`.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace zelvo::testing
