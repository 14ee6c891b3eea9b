// The process: the asynchronous runtime and the start-up sequence of its main task.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/stop_request.hpp"
#include "common/error.hpp"

namespace zelvo::app {

// How the main task ended: a status, or a start-up error (status 1).
struct TaskOutcome {
    int status = 0;
    std::optional<Error> error;
};

// What reaches the main task from outside while it runs: the stop, and reloads.
struct ProcessControl {
    StopRequest stop;
    Broadcast reloads;
};

// The start-up sequence, then the connection loop until the stop, and the last
// summary. Help, version and parse errors are printed here; a start-up error is
// returned.
asio::awaitable<TaskOutcome> main_task(std::vector<std::string> args, ProcessControl& control);

// Builds the runtime, watches for stop and reload requests, runs the main task on
// the runtime, and returns the exit status.
int run_process(std::vector<std::string> args);

// The banner's lines, in order; `subject` is what the run is for ("Mining for: ...").
std::vector<std::string> banner_lines(const std::string& subject, const std::vector<std::string>& candidates,
                                      std::uint64_t total_workers);

}  // namespace zelvo::app
