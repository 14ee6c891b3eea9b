#include "app/stoppable_miner.hpp"

namespace zelvo::app {

Result<void> StoppableMiner::process_job(work::MiningJob job) {
    std::lock_guard lock(mutex_);
    if (stopped_) return {};
    return coordinator_->process_job(std::move(job));
}

void StoppableMiner::stop() {
    {
        // Waits for a job being handed on: after this no job reaches the coordinator.
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    // Outside the lock: the threads may need the session (blocked in a share send)
    // to end, and the session's strand may be waiting in process_job meanwhile.
    std::call_once(shut_down_, [this] { coordinator_->shutdown(); });
}

}  // namespace zelvo::app
