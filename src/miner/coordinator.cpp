#include "miner/coordinator.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "logging/log.hpp"
#include "miner/block_channel.hpp"
#include "miner/counters.hpp"
#include "miner/cpu_miner.hpp"
#include "miner/device_slots.hpp"
#include "miner/gpu_driver.hpp"
#include "miner/hashrate_reporter.hpp"
#include "miner/worker_thread.hpp"
#include "status/status_store.hpp"
#include "work/block.hpp"

namespace zelvo::miner {

namespace {
// How long shutdown waits for each thread after Stop before leaving it behind.
constexpr std::chrono::milliseconds kJoinLimit{1000};
}  // namespace

struct MinerCoordinator::State {
    std::vector<WorkerThread> handles;  // processor threads first, then device threads
    std::optional<BlockSender> block_sender;
    // Ends the device threads' wait for their device (see DeviceSlot::claim).
    std::stop_source stop;
    work::ShareSender share_sender;
    std::shared_ptr<HashrateReporter> reporter;
    std::shared_ptr<const WorkerCounters> counters;
    std::size_t started = 0;
    bool shut_down = false;
};

namespace {

CountedWorker counted(status::StatusStore* status, const std::string& label, std::size_t ordinal) {
    HashCounter counter = status ? status->worker_counter(label, ordinal) : make_hash_counter();
    const std::uint64_t baseline = counter->load(std::memory_order_relaxed);
    return CountedWorker{label, std::move(counter), baseline, nullptr};
}

CountedWorker counted_device(status::StatusStore* status, const std::string& label, std::size_t ordinal) {
    CountedWorker device = counted(status, label, ordinal);
    device.state = status ? status->device_state(label, ordinal) : std::make_shared<status::DeviceState>();
    return device;
}

}  // namespace

MinerCoordinator::MinerCoordinator(asio::any_io_executor executor, work::ShareSender shares, std::uint16_t num_threads,
                                   std::vector<std::unique_ptr<plugin::WorkerFactory>> factories, DeviceSlots* devices,
                                   status::StatusStore* status, const ProcessorPlacement& placement)
    : state_(std::make_unique<State>()) {
    auto& log = log::get(log::targets::miner);
    State& s = *state_;
    s.share_sender = std::move(shares);
    log.info("launching: {} cpu miners", num_threads);

    // Labels may repeat; the ordinal tells such devices apart (and a device that
    // calls itself "cpu" apart from the processor threads).
    std::map<std::string, std::size_t> label_uses;
    if (num_threads > 0) label_uses[status::kCpuWorker] = 1;
    std::vector<std::size_t> ordinals;
    auto counters = std::make_shared<WorkerCounters>();
    if (num_threads > 0) counters->cpu = counted(status, status::kCpuWorker, 0);
    for (const auto& factory : factories) {
        const std::string label = factory->label();
        ordinals.push_back(label_uses[label]++);
        counters->devices.push_back(counted_device(status, label, ordinals.back()));
    }
    s.counters = counters;

    auto [sender, own_receiver] = make_block_channel();
    s.block_sender.emplace(std::move(sender));

    s.handles.reserve(num_threads + factories.size());
    for (std::uint16_t i = 0; i < num_threads; ++i) {
        s.handles.push_back(WorkerThread::spawn(
            CpuMiner(own_receiver.subscribe(), s.share_sender, counters->cpu->counter, place_of(placement, i))));
    }
    for (std::size_t i = 0; i < factories.size(); ++i) {
        const CountedWorker& device = counters->devices[i];
        std::shared_ptr<DeviceSlot> slot = devices ? devices->slot(device.label, ordinals[i]) : nullptr;
        s.handles.push_back(
            WorkerThread::spawn(GpuDriver(std::move(factories[i]), own_receiver.subscribe(), s.share_sender,
                                          device.counter, device.state, std::move(slot), s.stop.get_token())));
    }

    s.started = s.handles.size();
    s.reporter = HashrateReporter::start(std::move(executor), s.counters);
    // own_receiver is dropped here: the receiver count equals the threads started.
}

MinerCoordinator::~MinerCoordinator() { shutdown(); }

Result<void> MinerCoordinator::process_job(work::MiningJob job) {
    auto& log = log::get(log::targets::miner);
    State& s = *state_;
    if (s.shut_down) return Error::msg("Failed sending block to threads");

    Result<work::Block> block = work::Block::create(job);
    if (!block) {
        // Nothing can be mined on this job; the threads keep the previous one.
        log.error("Ignoring job {}: {}", job.job_id, block.error().display());
        return {};
    }
    if (!s.block_sender->publish(Mine{std::move(block).value()})) {
        return Error::msg("Failed sending block to threads");
    }
    return {};
}

void MinerCoordinator::shutdown() {
    State& s = *state_;
    if (s.shut_down) return;
    s.shut_down = true;

    auto& log = log::get(log::targets::miner);
    log.info("Closing miner");
    if (s.reporter) s.reporter->abort();

    if (!s.block_sender->publish(Stop{})) log.warn("All workers are already dead");
    s.stop.request_stop();

    // A thread blocked in a share send is freed when the session's receiving side
    // goes away; until then the join limit keeps shutdown from hanging.
    for (auto it = s.handles.rbegin(); it != s.handles.rend(); ++it) {
        std::optional<ThreadOutcome> outcome = it->join_within(kJoinLimit);
        if (!outcome) {
            log.error("Worker did not stop within one second of Stop and was left behind");
            continue;
        }
        switch (outcome->kind) {
            case ThreadOutcome::Kind::Normal:
                break;
            case ThreadOutcome::Kind::Failed:
                log.error("Error when closing Worker: {}", outcome->error.display());
                break;
            case ThreadOutcome::Kind::Crashed:
                if (!outcome->reason.empty()) log.debug("Worker ended with: {}", outcome->reason);
                log.error("Worker failed to close gracefully");
                break;
        }
    }
    s.handles.clear();

    s.block_sender.reset();  // closes the channel and wakes any waiter left behind
    s.share_sender = work::ShareSender();
    s.reporter.reset();
}

std::size_t MinerCoordinator::thread_count() const noexcept { return state_->started; }

std::shared_ptr<const WorkerCounters> MinerCoordinator::counters() const { return state_->counters; }

}  // namespace zelvo::miner
