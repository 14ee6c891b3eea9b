// Shared pieces of the benchmark tests: the job's block state, the expected check
// value from the reference path, and a device worker that runs the check on the
// processor and records what the host asked of it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pow/benchmark_job.hpp"
#include "pow/pow.hpp"
#include "zelvo/plugin.hpp"

namespace zelvo::test {

inline const pow::BlockState& benchmark_block() {
    static const pow::BlockState state = [] {
        auto built = pow::benchmark_state();
        if (!built) throw std::runtime_error(built.error().display());
        return std::move(built).value();
    }();
    return state;
}

// XOR of BlockState::calculate_pow over the range, one nonce after another.
inline pow::Uint256 reference_check(const pow::BlockState& state, std::uint64_t first, std::uint64_t count) {
    pow::Uint256 sum;
    for (std::uint64_t i = 0; i < count; ++i) {
        const pow::Uint256 value = state.calculate_pow(first + i);
        for (std::size_t k = 0; k < 4; ++k) sum.limbs[k] ^= value.limbs[k];
    }
    return sum;
}

// What a CheckingWorker does, and what it saw.
struct DeviceScript {
    std::string name = "Checking Device";
    std::uint64_t batch = 1000;
    bool has_check = true;
    bool wrong = false;                      // nonce 5's value off by one bit
    bool refuse_create = false;              // create_worker throws
    std::optional<std::size_t> fail_call;    // run_check call (from 0) that returns an error
    std::optional<std::size_t> throw_call;   // run_check call that throws

    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;  // (base, count) of every run_check
    bool uploaded = false;
    std::thread::id built_on;
    std::thread::id destroyed_on;
    std::thread::id factory_destroyed_on;
};

class CheckingWorker final : public plugin::DeviceWorker {
public:
    explicit CheckingWorker(std::shared_ptr<DeviceScript> script) : script_(std::move(script)) {
        script_->built_on = std::this_thread::get_id();
    }
    ~CheckingWorker() override { script_->destroyed_on = std::this_thread::get_id(); }

    std::string device_name() override { return script_->name; }
    void upload_job(std::span<const std::uint64_t, 9> header, std::span<const std::uint16_t, 64 * 64>,
                    const std::array<std::uint64_t, 4>&) override {
        // The worker hashes with the job's state; the header must be the job's.
        EXPECT_TRUE(std::equal(header.begin(), header.end(), benchmark_block().hash_header.begin()));
        script_->uploaded = true;
    }
    void run_batch(const std::vector<std::uint64_t>*, std::uint64_t, std::uint64_t) override {
        throw std::logic_error("the benchmark does not mine");
    }
    plugin::PluginErrorPtr wait_idle() override { return nullptr; }
    std::uint64_t batch_size() override { return script_->batch; }
    plugin::PluginErrorPtr read_results(plugin::RunResults&) override { return nullptr; }

    bool has_check() override { return script_->has_check; }
    plugin::PluginErrorPtr run_check(std::uint64_t base, std::uint64_t count,
                                     std::array<std::uint64_t, 4>& value) override {
        std::size_t call = 0;
        {
            std::lock_guard lock(script_->mutex);
            call = script_->calls.size();
            script_->calls.emplace_back(base, count);
        }
        if (!script_->uploaded) throw std::logic_error("check before upload_job");
        if (script_->throw_call == call) throw std::runtime_error("device lost");
        if (script_->fail_call == call) return std::make_unique<plugin::MessageError>("launch failed");
        value = reference_check(benchmark_block(), base, count).limbs;
        if (script_->wrong && base <= 5 && 5 - base < count) value[1] ^= 1;
        return nullptr;
    }

private:
    std::shared_ptr<DeviceScript> script_;
};

class CheckingFactory final : public plugin::WorkerFactory {
public:
    CheckingFactory(std::string label, std::shared_ptr<DeviceScript> script)
        : label_(std::move(label)), script_(std::move(script)) {}
    ~CheckingFactory() override { script_->factory_destroyed_on = std::this_thread::get_id(); }

    plugin::TypeIdentity type_identity() const override { return {3, 4}; }
    std::string label() const override { return label_; }
    std::unique_ptr<plugin::DeviceWorker> create_worker() override {
        if (script_->refuse_create) throw std::runtime_error("no such device");
        return std::make_unique<CheckingWorker>(script_);
    }

private:
    std::string label_;
    std::shared_ptr<DeviceScript> script_;
};

}  // namespace zelvo::test
