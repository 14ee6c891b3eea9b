// The coordinator of one connection behind a lock, so that a stop asked for on
// another thread can end the mining threads while the session may still hand a job
// to them. After stop() jobs are dropped: the session goes on only to hear the
// pool's answers to the shares already found.
#pragma once

#include <memory>
#include <mutex>

#include "common/error.hpp"
#include "miner/coordinator.hpp"
#include "work/job_sink.hpp"

namespace zelvo::app {

class StoppableMiner final : public work::JobSink {
public:
    explicit StoppableMiner(std::unique_ptr<miner::MinerCoordinator> coordinator)
        : coordinator_(std::move(coordinator)) {}

    Result<void> process_job(work::MiningJob job) override;

    // Stops and joins the mining threads (MinerCoordinator::shutdown) once; a call
    // while another one runs returns when that one is done. Any thread.
    void stop();

private:
    std::mutex mutex_;  // held by process_job and while stop() marks the end
    bool stopped_ = false;
    std::once_flag shut_down_;
    std::unique_ptr<miner::MinerCoordinator> coordinator_;
};

}  // namespace zelvo::app
