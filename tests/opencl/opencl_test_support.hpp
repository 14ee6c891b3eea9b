// Shared set-up of the OpenCL tests: the plug-in library loaded as the miner
// loads it, options parsed by the miner's parser, workers on each OpenCL
// implementation (opencl_implementations.hpp), through the plug-in or made
// directly, and the proof-of-work vectors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/miner_options.hpp"
#include "opencl_implementations.hpp"
#include "plugin_host/plugin_host.hpp"
#include "pow/pow.hpp"
#include "support/pow_vectors.hpp"
#include "worker/worker.hpp"
#include "zelvo/plugin.hpp"

namespace zelvo::test {

inline std::string plugin_path() { return std::string(ZELVO_BIN_DIR) + "/libzelvoopencl.so"; }

// The plug-in library loaded through the host's loader, with the definition it extended.
struct LoadedPlugin {
    CommandDefinition definition = zelvo::cli::command_definition();
    plugin_host::PluginRegistry registry;

    LoadedPlugin() { registry = plugin_host::load_plugins({plugin_path()}, definition); }

    plugin::MinerPlugin& plugin() { return *registry.plugins().at(0); }

    // Parses "zelvo_miner -a addr <args>" against the extended definition.
    ParsedOptions parse(const std::vector<std::string>& args) {
        std::vector<std::string> line = {"zelvo_miner", "--mining-address", "zelvo:test"};
        line.insert(line.end(), args.begin(), args.end());
        auto parsed = zelvo::cli::parse(definition, line);
        if (auto* exit = std::get_if<zelvo::cli::ParseExit>(&parsed)) {
            ADD_FAILURE() << "parse failed: " << exit->text;
            return {};
        }
        return std::get<ParsedOptions>(parsed);
    }
};

// value + 1 (the value is never the largest number in these tests).
inline pow::Uint256 plus_one(pow::Uint256 v) {
    for (auto& limb : v.limbs) {
        if (++limb != 0) break;
    }
    return v;
}

inline const pow::Uint256 kMaxTarget{{~0ull, ~0ull, ~0ull, ~0ull}};

// The state's matrix as the plug-in interface takes it.
inline std::span<const std::uint16_t, 64 * 64> matrix_of(const pow::BlockState& state) {
    return std::span<const std::uint16_t, 64 * 64>(state.matrix->data(), 64 * 64);
}

inline void upload(plugin::DeviceWorker& worker, const pow::BlockState& state, const pow::Uint256& target) {
    worker.upload_job(state.hash_header, matrix_of(state), target.limbs);
}

// Uploads the state's job with `target` and runs one batch; returns what it found.
inline plugin::RunResults run_once(plugin::DeviceWorker& worker, const pow::BlockState& state,
                                   const pow::Uint256& target, std::uint64_t nonce_mask, std::uint64_t nonce_fixed) {
    upload(worker, state, target);
    worker.run_batch(nullptr, nonce_mask, nonce_fixed);
    auto waited = worker.wait_idle();
    EXPECT_EQ(waited, nullptr) << (waited ? waited->display() : "");
    plugin::RunResults results{{7, 7}, 7};
    auto read = worker.read_results(results);
    EXPECT_EQ(read, nullptr) << (read ? read->display() : "");
    return results;
}

// A worker for the implementation's device, built through the plug-in with these
// extra options.
inline std::unique_ptr<plugin::DeviceWorker> make_worker(LoadedPlugin& loaded, const Implementation& implementation,
                                                         std::vector<std::string> args) {
    const auto platform = platform_arguments(implementation);
    if (platform.empty()) return nullptr;
    args.insert(args.begin(), platform.begin(), platform.end());
    auto applied = loaded.plugin().apply_options(loaded.parse(args));
    if (auto* err = std::get_if<plugin::PluginErrorPtr>(&applied)) {
        ADD_FAILURE() << (*err)->display();
        return nullptr;
    }
    auto factories = loaded.plugin().worker_factories();
    if (factories.empty()) {
        ADD_FAILURE() << "no factory";
        return nullptr;
    }
    return factories.front()->create_worker();
}

// The matrix layout of a worker made directly: packed as on every device but
// NVIDIA's (and so on both implementations by default), or one entry a byte as
// for a device that answers NVIDIA's compute-capability query.
enum class MatrixLayout { packed, unpacked };

// A worker for the implementation's device made in this process (not through the
// loaded library), so that tests can reach its own operations; `nonces` is an
// absolute workload, `kernel_source` replaces the library's kernel text.
inline std::unique_ptr<opencl::OpenClWorker> direct_worker(const Implementation& implementation,
                                                           opencl::NonceGenMode mode, float nonces,
                                                           MatrixLayout layout = MatrixLayout::packed,
                                                           std::string kernel_source = {}) {
    opencl::WorkerSettings settings;
    settings.device = implementation_device(implementation);
    if (settings.device == nullptr) return nullptr;
    settings.workload = nonces;
    settings.workload_absolute = true;
    settings.nonce_gen = mode;
    settings.kernel_source = std::move(kernel_source);
    if (layout == MatrixLayout::unpacked) {
        auto facts = opencl::device_facts(*opencl::api(), settings.device, implementation.label);
        if (!facts.ok()) {
            ADD_FAILURE() << facts.error().display();
            return nullptr;
        }
        facts->compute_major = 8;
        facts->compute_minor = 6;
        settings.facts = std::move(facts).value();
    }
    auto made = opencl::OpenClWorker::create(settings);
    if (!made.ok()) {
        ADD_FAILURE() << made.error().display();
        return nullptr;
    }
    auto worker = std::move(made).value();
    EXPECT_EQ(worker->packed_matrix(), layout == MatrixLayout::packed) << "the layout the test asked for";
    return worker;
}

inline pow::BlockState block_state(const pow::BlockInput& job) {
    auto state = pow::BlockState::create(job);
    if (!state.ok()) throw std::runtime_error(state.error().display());
    return std::move(state).value();
}

}  // namespace zelvo::test
