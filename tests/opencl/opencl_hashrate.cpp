// Hash rate of the heavy_hash kernel on the machine's OpenCL device, next to the
// processor path on the same cores. Not a test: a measurement to run by hand.
//
//   build/tests/opencl_hashrate [nonces per launch] [launches] [--experimental-amd] [--xoshiro]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "opencl_test_support.hpp"
#include "pow/batch.hpp"

using namespace zelvo;
using Clock = std::chrono::steady_clock;

// Times the same hashing job twice, first through an OpenCL worker and then on processor threads,
// and prints both rates in nonces per second. Returns 1 when no worker can be made.
int main(int argc, char** argv) {
    std::uint64_t nonces = 1 << 20;
    int launches = 5;
    std::vector<std::string> extra;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--experimental-amd") {
            extra.push_back(arg);
        } else if (arg == "--xoshiro") {
            extra.insert(extra.end(), {"--opencl-nonce-gen", "xoshiro"});
        } else if (positional++ == 0) {
            // The first argument that is not a flag sets the nonces, a later one the launches,
            // wherever flags stand: "65536 --xoshiro 10" gives 65536 nonces and 10 launches.
            nonces = std::strtoull(argv[i], nullptr, 10);
        } else {
            launches = std::atoi(argv[i]);
        }
    }

    pow::BlockInput job;
    job.pre_pow_hash = {0x49745537e4e7db68, 0x6389ba8dab94da99, 0x9d0cbad9caf21647, 0x45805eaac1fc22ef};
    job.timestamp = 0x00000127569dce09;
    const auto state = opencl::testing::block_state(job);

    // Device: one warm-up launch (kernel compilation and first touch), then timed launches.
    opencl::testing::LoadedPlugin loaded;
    std::vector<std::string> args = {"--opencl-workload-absolute", "--opencl-workload", std::to_string(nonces)};
    args.insert(args.end(), extra.begin(), extra.end());
    auto worker = opencl::testing::make_worker(loaded, args);
    if (!worker) return 1;
    // No value is strictly below a target of zero, so no nonce is ever reported and each launch
    // hashes without a find.
    const pow::Uint256 none{};
    (void)opencl::testing::run_once(*worker, state, none, ~0ull, 0);
    auto start = Clock::now();
    for (int i = 0; i < launches; ++i) (void)opencl::testing::run_once(*worker, state, none, ~0ull, 0);
    const double device_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // With the defaults, 1048576 nonces times 5 launches in 2 seconds would give 2621440 nonces/s.
    // The time covers the whole run_once call, not the kernel alone.
    const double device_rate = static_cast<double>(nonces) * launches / device_seconds;

    // Processor: the widest batch variant on every core, the same number of nonces.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    // The division rounds down: 5242880 nonces on 12 threads give 436906 each, 8 fewer in total.
    // The rate below therefore uses per_thread * threads.
    const std::uint64_t per_thread = nonces * static_cast<std::uint64_t>(launches) / threads;
    start = Clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while threads run; the rest is
        // captured by reference and outlives the threads, which are joined below.
        pool.emplace_back([&, t] {
            const std::size_t width = pow::batch_width();
            std::uint64_t batch[pow::kMaxBatch];
            pow::Uint256 values[pow::kMaxBatch];
            std::uint64_t sink = 0;
            for (std::uint64_t n = 0; n < per_thread; n += width) {
                // The thread number in the top 16 bits keeps the threads' nonces apart: thread 3
                // starts at 0x0003000000000000.
                for (std::size_t i = 0; i < width; ++i) batch[i] = (std::uint64_t{t} << 48) + n + i;
                pow::calculate_pow_many(state, batch, width, values);
                sink ^= values[0].limbs[0];
            }
            // Using sink in a visible effect keeps the compiler from dropping the hashing as
            // unused work.
            if (sink == 42) std::puts("");
        });
    }
    // The clock is read only after the slowest thread has finished.
    for (auto& thread : pool) thread.join();
    const double cpu_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu_rate = static_cast<double>(per_thread * threads) / cpu_seconds;

    std::printf("device (%s, %llu nonces x %d launches): %.0f nonces/s\n", worker->device_name().c_str(),
                static_cast<unsigned long long>(nonces), launches, device_rate);
    std::printf("processor (%s, %u threads): %.0f nonces/s\n", pow::batch_variant_name(), threads, cpu_rate);
    return 0;
}
