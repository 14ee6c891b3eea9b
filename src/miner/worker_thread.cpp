#include "miner/worker_thread.hpp"

namespace zelvo::miner {

WorkerThread::~WorkerThread() {
    if (thread_.joinable()) thread_.detach();
}

bool WorkerThread::finished() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->outcome.has_value();
}

std::optional<ThreadOutcome> WorkerThread::join_within(std::chrono::milliseconds limit) {
    if (!thread_.joinable()) return std::nullopt;
    bool done;
    {
        std::unique_lock lock(shared_->mutex);
        done = shared_->cv.wait_for(lock, limit, [&] { return shared_->outcome.has_value(); });
    }
    if (!done) {
        thread_.detach();
        return std::nullopt;
    }
    // The outcome is published as the thread's last action; the join only waits
    // for it to return.
    thread_.join();
    std::lock_guard lock(shared_->mutex);
    return std::move(shared_->outcome);
}

}  // namespace zelvo::miner
