// The miner of one connection: processor threads, one driver thread per device
// worker, the hash-rate reporter, and the two paths between them and the session.
//
//   session task ──process_job──▶ BlockChannel ──▶ CpuMiner threads
//                                      │        └─▶ GpuDriver threads
//   session share channel ◀──────── shares ───────────────┘
//   HashrateReporter (Asio task) ◀── one cumulative hash counter per worker
//                                     (from the status store, when there is one)
//
// A coordinator lives exactly as long as one connection: the connection loop
// creates it after connecting, lets the session listen with it, and shuts it
// down when listening ends.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "common/error.hpp"
#include "miner/counters.hpp"
#include "miner/cpu_miner.hpp"
#include "work/channel.hpp"
#include "work/job.hpp"
#include "work/job_sink.hpp"
#include "zelvo/plugin.hpp"

namespace zelvo::status {
class StatusStore;
}  // namespace zelvo::status

namespace zelvo::miner {

class DeviceSlots;

class MinerCoordinator final : public work::JobSink {
public:
    // Starts `num_threads` processor threads, then one driver thread per factory
    // (in order), then the hash-rate reporter on `executor`. Logs
    // "launching: {} cpu miners". `devices` (borrowed for the call) tells which
    // devices still have a thread of an earlier connection; each device thread
    // waits for that one to end before it builds its worker. Without it the
    // threads wait for nobody. With `status`, the workers count their hashes in
    // the store's counters (processor threads as the worker "cpu", each device by
    // its label), and the devices keep their self-check and faults in its device
    // states, all of which outlive the connection; without it in counters and
    // states of their own. `placement` sets the processor threads' priority and
    // processors.
    MinerCoordinator(asio::any_io_executor executor, work::ShareSender shares, std::uint16_t num_threads,
                     std::vector<std::unique_ptr<plugin::WorkerFactory>> factories, DeviceSlots* devices = nullptr,
                     status::StatusStore* status = nullptr, const ProcessorPlacement& placement = {});
    ~MinerCoordinator() override;  // runs shutdown()

    MinerCoordinator(const MinerCoordinator&) = delete;
    MinerCoordinator& operator=(const MinerCoordinator&) = delete;

    // Builds the block state on the calling task and hands it to every thread.
    // A job whose block state cannot be built is logged and ignored (the threads
    // keep the previous job). Fails with "Failed sending block to threads" when no
    // thread listens any more.
    Result<void> process_job(work::MiningJob job) override;

    // Stops and joins every thread (each join bounded by one second; a thread
    // still running then is left behind and logged), stops the reporter and
    // releases the share sender. Idempotent; never blocks longer than about one
    // second per thread.
    void shutdown();

    // Number of mining threads started (processor threads, then device threads).
    std::size_t thread_count() const noexcept;
    // The counters the threads fill and the reporter reads (for inspection).
    std::shared_ptr<const WorkerCounters> counters() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zelvo::miner
