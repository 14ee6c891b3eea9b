// The progress of the running worker. On a terminal: one bar per worker on the
// error stream, redrawn in place with carriage returns and left standing when the
// worker ends. Elsewhere (a log file, a pipe): a log line at every tenth.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <string>
#include <type_traits>

#include "bench/results.hpp"

namespace zelvo::bench {

// "cpu              [###############---------------]  50%  5000000/10000000  6.21 Mhash/s"
// (`rate` in hashes per second).
std::string progress_bar(const std::string& label, std::uint64_t done, std::uint64_t total, double rate);

class ProgressView {
public:
    ProgressView(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

    // Shows one worker that began hashing at `began`; `done` may only grow.
    void start(const std::string& label, std::uint64_t total, std::chrono::steady_clock::time_point began);
    void update(std::uint64_t done);
    // Draws the last state and ends the bar's line.
    void finish(std::uint64_t done);

private:
    void draw(std::uint64_t done);

    std::FILE* out_;
    bool terminal_;
    std::string label_;
    std::uint64_t total_ = 0;
    std::chrono::steady_clock::time_point started_;
    std::string drawn_;         // the bar on screen, redrawn only when it changes
    std::uint64_t tenths_ = 0;  // tenths already logged
};

// Runs work(tally) on a thread of its own and shows its tally until it returns;
// returns what work returned (or rethrows what it threw). The bar appears once
// the work says it is hashing, so that log lines of its set-up stay whole.
template <class Work>
std::invoke_result_t<Work, Tally&> track(ProgressView& view, const std::string& label, std::uint64_t total,
                                         Work work) {
    Tally tally;
    auto running = std::async(std::launch::async, [&tally, &work] { return work(tally); });
    bool shown = false;
    while (running.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (!shown && tally.hashing.load(std::memory_order_acquire)) {
            view.start(label, total, tally.began());
            shown = true;
        }
        if (shown) view.update(tally.done);
    }
    if (!shown && tally.hashing.load(std::memory_order_acquire)) {
        view.start(label, total, tally.began());
        shown = true;
    }
    if (shown) view.finish(tally.done);
    return running.get();
}

}  // namespace zelvo::bench
