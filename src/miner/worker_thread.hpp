// A mining thread whose outcome the coordinator collects at shutdown: a normal
// end, an error result, or an abnormal end (an exception escaped the body).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "common/error.hpp"

namespace zelvo::miner {

struct ThreadOutcome {
    enum class Kind { Normal, Failed, Crashed };
    Kind kind = Kind::Normal;
    Error error;         // Failed: the body's error
    std::string reason;  // Crashed: what the escaped exception said, if anything
};

class WorkerThread {
public:
    // Runs `body` (a callable returning Result<void>) on a new thread. The body
    // object is destroyed on that thread before the outcome is published, so
    // everything it holds (its receiving end, share sender, counters) is released
    // by the time the thread counts as finished.
    template <class Body>
    static WorkerThread spawn(Body body) {
        auto shared = std::make_shared<Shared>();
        std::thread thread([shared, body = std::move(body)]() mutable {
            ThreadOutcome outcome = run_body(std::move(body));
            std::lock_guard lock(shared->mutex);
            shared->outcome = std::move(outcome);
            shared->cv.notify_all();
        });
        return WorkerThread(std::move(shared), std::move(thread));
    }

    WorkerThread(WorkerThread&&) noexcept = default;
    WorkerThread& operator=(WorkerThread&&) noexcept = default;
    // A thread never joined is left behind rather than terminating the process.
    ~WorkerThread();

    // Waits up to `limit` for the thread to finish, then joins it and returns its
    // outcome. A thread still running after `limit` is detached (it owns all it
    // uses through shared ownership) and nullopt is returned.
    std::optional<ThreadOutcome> join_within(std::chrono::milliseconds limit);

    bool finished() const;

private:
    struct Shared {
        mutable std::mutex mutex;
        std::condition_variable cv;
        std::optional<ThreadOutcome> outcome;
    };

    WorkerThread(std::shared_ptr<Shared> shared, std::thread thread)
        : shared_(std::move(shared)), thread_(std::move(thread)) {}

    template <class Body>
    static ThreadOutcome run_body(Body body) {
        ThreadOutcome outcome;
        try {
            Result<void> result = body();
            if (!result) {
                outcome.kind = ThreadOutcome::Kind::Failed;
                outcome.error = std::move(result).error();
            }
        } catch (const std::exception& e) {
            outcome.kind = ThreadOutcome::Kind::Crashed;
            outcome.reason = e.what();
        } catch (...) {
            outcome.kind = ThreadOutcome::Kind::Crashed;
        }
        return outcome;  // `body` is destroyed here, before the caller publishes
    }

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace zelvo::miner
