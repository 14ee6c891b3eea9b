// Hash rate of the heavy_hash kernel on the machine's OpenCL device against the
// processor path on the same cores, measured in one run.
//
//   build/perf/opencl_hashrate [--nonces N] [--launches L] [--rounds R] [--experimental-amd] [--xoshiro]
//
// Device: the OpenCL plug-in loaded as the miner loads it, on the first device of
// the first platform, with an absolute workload of N nonces: after a warm-up
// launch (kernel build, first touch) L timed launches of the worker's own batch
// (global size N, local size chosen by the runtime), each with its job upload and
// result read, as the miner drives it.
// Processor: one thread per hardware thread, each hashing distinct nonces with
// pow::calculate_pow_many in batches of the widest variant's width, N x L nonces
// in all: the mining loop's hashing without its job and share handling.
// The two take turns, R rounds; the best rate of each (the machine may be busy)
// and their ratio are printed, per second of wall time and per second of the
// processor time the process used (all threads, the OpenCL runtime's included):
// on a busy machine the second ratio is the steadier one.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/miner_options.hpp"
#include "plugin_host/plugin_host.hpp"
#include "pow/batch.hpp"
#include "pow/pow.hpp"
#include "zelvo/plugin.hpp"

namespace {

using namespace zelvo;
using Clock = std::chrono::steady_clock;

struct Settings {
    std::uint64_t nonces = 1 << 20;
    int launches = 5;
    int rounds = 3;
    std::vector<std::string> plugin_args;
};

bool parse_settings(int argc, char** argv, Settings& settings) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--nonces" && has_value) {
            settings.nonces = std::stoull(argv[++i]);
        } else if (arg == "--launches" && has_value) {
            settings.launches = std::stoi(argv[++i]);
        } else if (arg == "--rounds" && has_value) {
            settings.rounds = std::stoi(argv[++i]);
        } else if (arg == "--experimental-amd") {
            settings.plugin_args.push_back(arg);
        } else if (arg == "--xoshiro") {
            settings.plugin_args.insert(settings.plugin_args.end(), {"--opencl-nonce-gen", "xoshiro"});
        } else {
            std::fprintf(stderr, "usage: %s [--nonces N] [--launches L] [--rounds R] [--experimental-amd] [--xoshiro]\n",
                         argv[0]);
            return false;
        }
    }
    return settings.nonces > 0 && settings.launches > 0 && settings.rounds > 0;
}

// The plug-in library and the worker it makes for the first device.
struct Device {
    plugin_host::PluginRegistry registry;
    std::unique_ptr<plugin::DeviceWorker> worker;
};

bool open_device(const Settings& settings, Device& device) {
    CommandDefinition definition = cli::command_definition();
    device.registry = plugin_host::load_plugins({std::string(ZELVO_BIN_DIR) + "/libzelvoopencl.so"}, definition);
    if (device.registry.plugins().empty()) return false;
    std::vector<std::string> line = {"opencl_hashrate",        "--mining-address",
                                     "zelvo:bench",            "--opencl-enable",
                                     "--opencl-workload-absolute", "--opencl-workload",
                                     std::to_string(settings.nonces)};
    line.insert(line.end(), settings.plugin_args.begin(), settings.plugin_args.end());
    auto parsed = cli::parse(definition, line);
    if (auto* exit = std::get_if<cli::ParseExit>(&parsed)) {
        std::fprintf(stderr, "%s\n", exit->text.c_str());
        return false;
    }
    plugin::MinerPlugin& opencl = *device.registry.plugins().front();
    auto applied = opencl.apply_options(std::get<ParsedOptions>(parsed));
    if (auto* error = std::get_if<plugin::PluginErrorPtr>(&applied)) {
        std::fprintf(stderr, "OpenCL plug-in: %s\n", (*error)->display().c_str());
        return false;
    }
    auto factories = opencl.worker_factories();
    if (factories.empty()) {
        std::fprintf(stderr, "OpenCL plug-in: no device\n");
        return false;
    }
    device.worker = factories.front()->create_worker();
    return device.worker != nullptr;
}

// One batch as the miner drives it: job upload, launch, wait, result read. No
// target is met (the target is zero), so every launch runs to its end.
void launch(plugin::DeviceWorker& worker, const pow::BlockState& state) {
    worker.upload_job(state.hash_header, std::span<const std::uint16_t, 64 * 64>(state.matrix->data(), 64 * 64),
                      pow::Uint256{}.limbs);
    worker.run_batch(nullptr, ~std::uint64_t{0}, 0);
    (void)worker.wait_idle();
    plugin::RunResults results;
    (void)worker.read_results(results);
}

// Nonces per second of wall time and per second of processor time.
struct Rate {
    double wall = 0;
    double processor = 0;
};

double processor_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <typename Work>
Rate measure(std::uint64_t nonces, Work&& work) {
    const double cpu_start = processor_seconds();
    const auto start = Clock::now();
    work();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = processor_seconds() - cpu_start;
    return {static_cast<double>(nonces) / wall, static_cast<double>(nonces) / cpu};
}

Rate device_rate(plugin::DeviceWorker& worker, const pow::BlockState& state, const Settings& settings) {
    return measure(settings.nonces * static_cast<std::uint64_t>(settings.launches), [&] {
        for (int i = 0; i < settings.launches; ++i) launch(worker, state);
    });
}

Rate processor_rate(const pow::BlockState& state, std::uint64_t total, unsigned threads) {
    const std::uint64_t per_thread = total / threads;
    return measure(per_thread * threads, [&] {
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) {
            pool.emplace_back([&state, per_thread, t] {
                const std::size_t width = pow::batch_width();
                std::uint64_t batch[pow::kMaxBatch];
                pow::Uint256 values[pow::kMaxBatch];
                std::uint64_t sink = 0;
                for (std::uint64_t n = 0; n < per_thread; n += width) {
                    for (std::size_t i = 0; i < width; ++i) batch[i] = (std::uint64_t{t} << 48) + n + i;
                    pow::calculate_pow_many(state, batch, width, values);
                    sink ^= values[0].limbs[0];
                }
                // Keeps the hashing from being optimised away.
                if (sink == 42) std::puts("");
            });
        }
        for (auto& thread : pool) thread.join();
    });
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!parse_settings(argc, argv, settings)) return 2;

    pow::BlockInput job;
    job.pre_pow_hash = {0x49745537e4e7db68, 0x6389ba8dab94da99, 0x9d0cbad9caf21647, 0x45805eaac1fc22ef};
    job.timestamp = 0x00000127569dce09;
    auto state = pow::BlockState::create(job);
    if (!state.ok()) {
        std::fprintf(stderr, "%s\n", state.error().display().c_str());
        return 1;
    }

    Device device;
    if (!open_device(settings, device)) return 1;
    launch(*device.worker, state.value());

    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    const std::uint64_t total = settings.nonces * static_cast<std::uint64_t>(settings.launches);
    Rate best_device, best_processor;
    for (int round = 1; round <= settings.rounds; ++round) {
        const Rate on_device = device_rate(*device.worker, state.value(), settings);
        const Rate on_processor = processor_rate(state.value(), total, threads);
        std::printf("round %d: device %.2f M nonces/s (%.2f M per processor second), "
                    "processor %.2f M nonces/s (%.2f M per processor second)\n",
                    round, on_device.wall / 1e6, on_device.processor / 1e6, on_processor.wall / 1e6,
                    on_processor.processor / 1e6);
        best_device = {std::max(best_device.wall, on_device.wall), std::max(best_device.processor, on_device.processor)};
        best_processor = {std::max(best_processor.wall, on_processor.wall),
                          std::max(best_processor.processor, on_processor.processor)};
    }
    std::printf("device:    %s, %llu nonces x %d launches: %.2f M nonces/s, %.2f M per processor second\n",
                device.worker->device_name().c_str(), static_cast<unsigned long long>(settings.nonces),
                settings.launches, best_device.wall / 1e6, best_device.processor / 1e6);
    std::printf("processor: calculate_pow_many (%s), %u threads: %.2f M nonces/s, %.2f M per processor second\n",
                pow::batch_variant_name(), threads, best_processor.wall / 1e6, best_processor.processor / 1e6);
    std::printf("device / processor: %.2f (wall time), %.2f (processor time)\n",
                best_device.wall / best_processor.wall, best_device.processor / best_processor.processor);
    return 0;
}
