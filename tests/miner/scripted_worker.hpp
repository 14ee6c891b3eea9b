// A device worker whose every run follows a script, and the factory that builds
// it; both record what the driver asked of them. Its self-check values are the
// real ones of the uploaded job (made wrong by the script where it says so).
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

#include "pow/pow.hpp"
#include "zelvo/plugin.hpp"

namespace zelvo::test {

// What one run does.
struct RunPlan {
    std::optional<std::string> wait_error;  // wait_idle fails with this text
    std::optional<std::string> read_error;  // read_results fails with this text
    std::uint64_t result = 0;               // the nonce reported (0: none)
    std::optional<std::string> launch_error = std::nullopt;  // run_batch throws with this text
    std::vector<std::uint64_t> more = {};                    // further nonces reported, as they are
    std::uint64_t beyond_room = 0;                           // winners reported as lost for want of room
};

// How the device's self-check comes out.
enum class CheckPlan {
    right,         // the processor's values
    wrong_own,     // wrong until use_generic_build, right after
    always_wrong,  // wrong with either build
    none,          // the worker has no check
    no_generic,    // wrong, and use_generic_build fails
};

// One entry per recorded run_batch() call, also when the launch then fails.
struct RunRecord {
    std::array<std::uint64_t, 9> header{};
    std::array<std::uint64_t, 4> target{};
    std::uint64_t nonce_mask = 0;
    std::uint64_t nonce_fixed = 0;
    bool results_read = false;
};

struct WorkerScript {
    std::string device = "Scripted GPU";
    std::uint64_t batch = 1000;
    std::function<RunPlan(std::size_t run)> plan = [](std::size_t) { return RunPlan{}; };
    CheckPlan check = CheckPlan::right;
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
    std::atomic<int> workers_built{0};
    std::atomic<int> check_calls{0};
    std::atomic<int> generic_builds{0};
};

class ScriptedWorker final : public plugin::DeviceWorker {
public:
    explicit ScriptedWorker(std::shared_ptr<WorkerScript> script) : script_(std::move(script)) {
        script_->worker_alive = true;
        ++script_->workers_built;
    }
    ~ScriptedWorker() override { script_->worker_alive = false; }

    std::string device_name() override { return script_->device; }
    void upload_job(std::span<const std::uint64_t, 9> header, std::span<const std::uint16_t, 64 * 64>,
                    const std::array<std::uint64_t, 4>& target) override {
        current_ = RunRecord{};
        std::copy(header.begin(), header.end(), current_.header.begin());
        current_.target = target;
    }

    bool has_check() override { return script_->check != CheckPlan::none; }
    plugin::PluginErrorPtr run_check(std::uint64_t base, std::uint64_t count,
                                     std::array<std::uint64_t, 4>& value) override {
        if (count == 0 || count > batch_size()) throw std::logic_error("check of a count outside 1 .. batch_size");
        ++script_->check_calls;
        // The job's block state, from the header words as the driver built them.
        pow::BlockInput job;
        std::copy(current_.header.begin(), current_.header.begin() + 4, job.pre_pow_hash.begin());
        job.timestamp = current_.header[4];
        auto state = pow::BlockState::create(job);
        if (!state.ok()) throw std::runtime_error(state.error().display());
        value = {};
        for (std::uint64_t i = 0; i < count; ++i) {
            const auto v = state->calculate_pow(base + i);
            for (std::size_t k = 0; k < 4; ++k) value[k] ^= v.limbs[k];
        }
        const bool wrong = script_->check == CheckPlan::always_wrong || script_->check == CheckPlan::no_generic ||
                           (script_->check == CheckPlan::wrong_own && !generic_);
        if (wrong && base == 0) value[0] ^= 1;
        return nullptr;
    }
    std::string build_name() override { return generic_ ? "the generic build" : "the scripted build"; }
    plugin::PluginErrorPtr use_generic_build() override {
        ++script_->generic_builds;
        if (script_->check == CheckPlan::no_generic) return std::make_unique<plugin::MessageError>("no such build");
        generic_ = true;
        return nullptr;
    }
    void run_batch(const std::vector<std::uint64_t>* nonces, std::uint64_t mask, std::uint64_t fixed) override {
        if (nonces != nullptr) throw std::logic_error("the host passes no nonce list");
        current_.nonce_mask = mask;
        current_.nonce_fixed = fixed;
        std::lock_guard lock(script_->mutex);
        plan_ = script_->plan(script_->records.size());
        script_->records.push_back(current_);
        if (plan_.launch_error) throw std::runtime_error(*plan_.launch_error);
    }
    plugin::PluginErrorPtr wait_idle() override {
        while (script_->hang.load()) {
            script_->hanging = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        script_->hanging = false;
        if (plan_.wait_error) return std::make_unique<plugin::MessageError>(*plan_.wait_error);
        return nullptr;
    }
    std::uint64_t batch_size() override { return script_->batch; }
    plugin::PluginErrorPtr read_results(plugin::RunResults& out) override {
        {
            std::lock_guard lock(script_->mutex);
            script_->records.back().results_read = true;
        }
        if (plan_.read_error) return std::make_unique<plugin::MessageError>(*plan_.read_error);
        out = plugin::RunResults{};
        if (plan_.result != 0) out.nonces.push_back(plan_.result);
        out.nonces.insert(out.nonces.end(), plan_.more.begin(), plan_.more.end());
        out.beyond_room = plan_.beyond_room;
        return nullptr;
    }

private:
    std::shared_ptr<WorkerScript> script_;
    RunRecord current_;
    RunPlan plan_;
    bool generic_ = false;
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
