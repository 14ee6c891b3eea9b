// zelvo_miner --bench: every worker hashes the benchmark job's nonces 0 .. count - 1,
// one worker after another so that each has the machine to itself; then the
// portable processor path hashes them on every core as the reference. The table
// goes to `table` (standard output), the progress to `progress` (standard error).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "zelvo/plugin.hpp"

namespace zelvo::bench {

struct BenchSettings {
    std::uint64_t count = 1;
    unsigned threads = 0;            // processor threads of the processor worker; 0: none
    unsigned reference_threads = 1;  // threads of the reference
    std::optional<std::string> json_path;
};

struct BenchStreams {
    std::FILE* table = stdout;
    std::FILE* progress = stderr;
    bool terminal = false;  // `progress` is a terminal: draw bars
};

// The exit status: 0 when every worker's check value equals the reference, or when
// the run was stopped; 1 when one differs (faulty) or a worker failed. An error
// only when the JSON file cannot be written (it is opened before any hashing, so a
// bad path shows at once). `stop_requested` is looked at before each worker and
// before the reference: once it says true, nothing more runs and the results so
// far are shown unchecked.
Result<int> run_benchmark(const BenchSettings& settings, std::vector<std::unique_ptr<plugin::WorkerFactory>> devices,
                          const BenchStreams& streams, const std::function<bool()>& stop_requested = {});

}  // namespace zelvo::bench
