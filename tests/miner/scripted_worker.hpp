// A device worker whose every run follows a script, and the factory that builds
// it; both record what the driver asked of them.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zelvo/plugin.hpp"

namespace zelvo::test {

// What one run does.
struct RunPlan {
    std::optional<std::string> wait_error;  // wait_idle fails with this text
    std::optional<std::string> read_error;  // read_results fails with this text
    std::uint64_t result = 0;               // the nonce reported
    std::optional<std::string> launch_error = std::nullopt;  // run_batch throws with this text
};

// One entry per recorded run_batch() call, also when the launch then fails.
struct RunRecord {
    std::array<std::uint64_t, 9> header{};
    std::array<std::uint64_t, 4> target{};
    std::uint64_t nonce_mask = 0;
    std::uint64_t nonce_fixed = 0;
    bool results_read = false;
};

// Shared by the test and the worker's thread. `device`, `batch` and `plan` have no lock, so they
// are to be set before the worker runs; `records` needs the mutex, and the flags are atomic.
struct WorkerScript {
    std::string device = "Scripted GPU";
    std::uint64_t batch = 1000;
    // Gets the number of runs recorded so far, 0 for the first. It is called with `mutex` held, so
    // it must not call runs() or run_count(), which lock it again.
    std::function<RunPlan(std::size_t run)> plan = [](std::size_t) { return RunPlan{}; };
    // While set, wait_idle blocks (a device that hangs) until it is cleared;
    // `hanging` tells that a wait_idle is blocked.
    std::atomic<bool> hang{false};
    std::atomic<bool> hanging{false};

    std::vector<RunRecord> runs() const {
        std::lock_guard lock(mutex);
        return records;
    }
    std::size_t run_count() const {
        std::lock_guard lock(mutex);
        return records.size();
    }

    mutable std::mutex mutex;
    std::vector<RunRecord> records;
    std::atomic<bool> worker_alive{false};
};

// Expects upload_job() first, then run_batch(), wait_idle() and read_results() for each batch.
// `current_` and `plan_` have no lock, so one thread has to drive it.
class ScriptedWorker final : public plugin::DeviceWorker {
public:
    explicit ScriptedWorker(std::shared_ptr<WorkerScript> script) : script_(std::move(script)) {
        script_->worker_alive = true;
    }
    ~ScriptedWorker() override { script_->worker_alive = false; }

    std::string device_name() override { return script_->device; }
    void upload_job(std::span<const std::uint64_t, 9> header, std::span<const std::uint16_t, 64 * 64>,
                    const std::array<std::uint64_t, 4>& target) override {
        // Clears the nonce fields left from the earlier job. Batches that follow one upload share
        // its header and target, as run_batch() records a copy of `current_`.
        current_ = RunRecord{};
        std::copy(header.begin(), header.end(), current_.header.begin());
        current_.target = target;
    }
    void run_batch(const std::vector<std::uint64_t>* nonces, std::uint64_t mask, std::uint64_t fixed) override {
        if (nonces != nullptr) throw std::logic_error("the host passes no nonce list");
        current_.nonce_mask = mask;
        current_.nonce_fixed = fixed;
        // Held over both the plan and the record, so the index given to `plan` is the position the
        // record gets.
        std::lock_guard lock(script_->mutex);
        plan_ = script_->plan(script_->records.size());
        // Comes before the throw below, so that a failed launch is still recorded and moves the
        // index on.
        script_->records.push_back(current_);
        if (plan_.launch_error) throw std::runtime_error(*plan_.launch_error);
    }
    plugin::PluginErrorPtr wait_idle() override {
        // Polls about once a millisecond without a time limit: the test has to clear `hang`, or
        // the driving thread stays here.
        while (script_->hang.load()) {
            script_->hanging = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        script_->hanging = false;
        if (plan_.wait_error) return std::make_unique<plugin::MessageError>(*plan_.wait_error);
        return nullptr;
    }
    std::uint64_t batch_size() override { return script_->batch; }
    plugin::PluginErrorPtr read_results(std::span<std::uint64_t> out) override {
        {
            std::lock_guard lock(script_->mutex);
            // Marks the latest run, so a run_batch() must have come first. It is set before the
            // scripted error is returned, so a failed read counts as read too.
            script_->records.back().results_read = true;
        }
        if (plan_.read_error) return std::make_unique<plugin::MessageError>(*plan_.read_error);
        if (out.size() != 1) throw std::logic_error("the host reads one result word");
        out[0] = plan_.result;
        return nullptr;
    }

private:
    std::shared_ptr<WorkerScript> script_;
    RunRecord current_;
    RunPlan plan_;
};

// Workers made from one script share its records, so the run numbers go on when a worker is
// replaced.
class ScriptedFactory final : public plugin::WorkerFactory {
public:
    ScriptedFactory(std::string label, std::shared_ptr<WorkerScript> script, bool fails = false)
        : label_(std::move(label)), script_(std::move(script)), fails_(fails) {}

    plugin::TypeIdentity type_identity() const override { return {1, 2}; }
    std::string label() const override { return label_; }
    std::unique_ptr<plugin::DeviceWorker> create_worker() override {
        if (fails_) throw std::runtime_error("no such device");
        return std::make_unique<ScriptedWorker>(script_);
    }

private:
    std::string label_;
    std::shared_ptr<WorkerScript> script_;
    bool fails_;
};

}  // namespace zelvo::test
