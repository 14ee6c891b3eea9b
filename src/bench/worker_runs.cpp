#include "bench/worker_runs.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <span>
#include <stdexcept>
#include <utility>

#include "bench/check_value.hpp"
#include "common/error.hpp"
#include "miner/self_check.hpp"
#include "pow/batch.hpp"

namespace zelvo::bench {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

WorkerResult run_processor(const pow::BlockState& state, std::uint64_t count, unsigned threads, Tally& tally) {
    WorkerResult result;
    result.label = "cpu";
    result.variant = pow::batch_variant_name();  // chosen here, before the clock starts
    result.threads = threads_used(count, threads);
    const auto start = tally.begin();
    try {
        result.check = check_value(state, 0, count, result.threads, &pow::calculate_pow_many, tally.done);
        result.hashes = count;
    } catch (...) {
        result.failure = current_exception_reason();
        // Keeps the nonces counted up to the failure, while check stays unset because the
        // assignment above never completed.
        result.hashes = tally.done.load();
    }
    result.seconds = seconds_since(start);
    return result;
}

std::uint64_t device_chunk(std::uint64_t count, std::uint64_t batch_size) noexcept {
    constexpr std::uint64_t kSteps = 20;
    constexpr std::uint64_t kMinimum = 4096;
    // Rounds the twentieth up, then applies the floor: 100001 nonces give 5001, while 10000 give
    // 500, raised to 4096 and run as launches of 4096, 4096 and 1808.
    const std::uint64_t step = std::max(count / kSteps + (count % kSteps != 0), kMinimum);
    // The batch size is raised to at least 1 because a chunk of 0 with nonces left would keep the
    // loop in run_device() from ever advancing.
    return std::min({step, std::max<std::uint64_t>(batch_size, 1), count});
}

WorkerResult run_device(plugin::WorkerFactory& factory, const pow::BlockState& state, std::uint64_t count,
                        Tally& tally) {
    WorkerResult result;
    try {
        result.label = factory.label();
        std::unique_ptr<plugin::DeviceWorker> worker = factory.create_worker();
        if (!worker) throw std::runtime_error("the plug-in built no worker");
        result.variant = worker->device_name();
        if (!worker->has_check()) {
            result.failure = "no benchmark support";
            return result;
        }
        const std::uint64_t chunk = device_chunk(count, worker->batch_size());
        worker->upload_job(std::span<const std::uint64_t, 9>(state.hash_header),
                           std::span<const std::uint16_t, 64 * 64>(state.matrix->data(), 64 * 64),
                           state.target.limbs);
        // One run before the clock starts: a device may build the kernel for its
        // first launch (PoCL does), which is not hashing.
        if (auto warm_up = miner::device_check_value(*worker, 1, 1); !warm_up.value) {
            result.failure = std::move(warm_up.failure);
            return result;
        }
        const auto start = tally.begin();
        miner::DeviceCheck checked = miner::device_check_value(*worker, count, chunk, [&](std::uint64_t done) {
            result.hashes = done;
            tally.done.store(done, std::memory_order_relaxed);
        });
        result.seconds = seconds_since(start);
        result.check = checked.value;
        result.failure = std::move(checked.failure);
    } catch (...) {
        result.failure = current_exception_reason();
        result.check.reset();
    }
    return result;
}

}  // namespace zelvo::bench
