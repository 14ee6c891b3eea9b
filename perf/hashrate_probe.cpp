// Measures the processor mining threads: hashes per second with 1 and 2 threads
// through the real loop (channel looks and counting included), beside the bare
// batch hashing on one thread.
//
//   build/perf/miner_hashrate_probe [seconds per measurement, default 5]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <asio/io_context.hpp>

#include "miner/block_channel.hpp"
#include "miner/counters.hpp"
#include "miner/cpu_miner.hpp"
#include "miner/worker_thread.hpp"
#include "pow/batch.hpp"
#include "work/block.hpp"
#include "work/channel.hpp"

using namespace zelvo;
using Clock = std::chrono::steady_clock;

namespace {

// Processor time used by the whole process so far, in seconds.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // A timeval holds whole seconds and microseconds apart, so 2 s and 500000 µs become 2.5.
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Rate {
    // Two threads that are busy for 5 s use about 10 s of processor time, so 10,000,000 hashes
    // give 2,000,000 here and 1,000,000 in the field below.
    double per_second;      // wall-clock rate
    double per_cpu_second;  // rate per second of processor time: independent of other load
};

// Ends the process when the block cannot be created, so callers need no error path.
work::Block make_block() {
    work::MiningJob job;
    job.job_id = "probe";
    job.pre_pow_hash = {0x1111, 0x2222, 0x3333, 0x4444};
    job.timestamp = 1700000000000;
    job.target = pow::Uint256{};  // no share: only hashing is measured
    auto block = work::Block::create(job);
    if (!block) {
        std::fprintf(stderr, "%s\n", block.error().display().c_str());
        std::exit(1);
    }
    return std::move(block).value();
}

// The clock is read once per 64 batches to keep its cost out of the rate; with a width of 8 that
// is every 512 nonces. The loop can therefore run past its deadline, which is why the rate divides
// by the time measured afterwards and not by `seconds`.
double bare_rate(const pow::BlockState& block, double seconds) {
    const std::size_t width = pow::batch_width();
    std::uint64_t nonces[pow::kMaxBatch];
    pow::Uint256 values[pow::kMaxBatch];
    std::uint64_t nonce = 0, done = 0, sink = 0;
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
        for (int round = 0; round < 64; ++round) {
            for (std::size_t i = 0; i < width; ++i) nonces[i] = nonce++;
            pow::calculate_pow_many(block, nonces, width, values);
            sink ^= values[0].limbs[0];
            done += width;
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // Uses the folded results, so the compiler cannot discard the hashing as dead work.
    if (sink == 42) std::puts("");
    return static_cast<double>(done) / elapsed;
}

// The rate comes from two readings of one running counter, so hashes made during the warm-up
// cancel out: 1,000,000 then 6,000,000 over 5 s is 1,000,000 per second.
Rate miner_rate(const work::Block& block, int threads, double seconds) {
    // Never run; it only supplies the share channel's executor. Declared first, it is destroyed
    // after both channel ends.
    asio::io_context io;
    auto [shares, share_receiver] = work::make_channel<work::FoundShare>(io.get_executor(), 1);
    auto [sender, receiver] = miner::make_block_channel();
    miner::HashCounter counter = miner::make_hash_counter();
    std::vector<miner::WorkerThread> handles;
    // Each thread gets its own subscription but the same counter, which therefore sums all
    // threads.
    for (int i = 0; i < threads; ++i)
        handles.push_back(miner::WorkerThread::spawn(miner::CpuMiner(receiver.subscribe(), shares, counter)));
    (void)sender.publish(miner::Mine{block});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // warm-up
    const std::uint64_t first = counter->load();
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Read before Stop is published, so winding down and joining the threads stay outside the
    // measured span.
    const std::uint64_t last = counter->load();
    const double cpu_used = cpu_seconds() - cpu_start;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    (void)sender.publish(miner::Stop{});
    for (auto& h : handles) (void)h.join_within(std::chrono::seconds(5));
    const double hashes = static_cast<double>(last - first);
    return {hashes / elapsed, hashes / cpu_used};
}

}  // namespace

// The three measurements run one after another on the same block, so they do not compete for
// cores; the default takes a little over 15 s.
int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const work::Block block = make_block();
    std::printf("batch variant: %s, width %zu, %u hardware threads\n", pow::batch_variant_name(),
                pow::batch_width(), std::thread::hardware_concurrency());
    const double bare = bare_rate(block.state, seconds);
    std::printf("bare batch hashing, 1 thread: %.0f hash/s\n", bare);
    const Rate one = miner_rate(block, 1, seconds);
    // The shortfall from 100% is what the mining loop adds around the hashing.
    std::printf("CpuMiner, 1 thread:           %.0f hash/s (%.1f%% of bare), %.0f hash per cpu-second\n",
                one.per_second, 100.0 * one.per_second / bare, one.per_cpu_second);
    const Rate two = miner_rate(block, 2, seconds);
    std::printf("CpuMiner, 2 threads:          %.0f hash/s (%.2fx one thread), %.0f hash per cpu-second\n",
                two.per_second, two.per_second / one.per_second, two.per_cpu_second);
    return 0;
}
