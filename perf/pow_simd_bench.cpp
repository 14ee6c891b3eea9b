// Proof-of-work speed per hashing variant, beside the BM_Sha3_256_Bulk yardstick
// (pow_bench.cpp) measured in the same run; the summary after the table puts them
// side by side. Only ratios within one run mean much on a shared machine:
//
//   build/perf/zelvo_bench --benchmark_filter='Sha3|CalculatePow/|Stage'
//       --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// BM_CalculatePow/<variant>: whole hashes through the variant's batch, items/s per
// thread of processor time; then with one and with two threads in real time, whose
// ratio is the scaling (meaningful only on a quiet machine).
// BM_Stage<stage>/<variant>: one stage on its own for `width` nonces, items per
// nonce, with its input and output in memory in the layout the variant keeps in
// registers (so a vector variant adds only plain loads and stores).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pow_summary.hpp"
#include "pow/batch.hpp"
#include "pow/pow.hpp"
#include "pow/simd/variants.hpp"

namespace {

using zelvo::pow::BlockState;
using zelvo::pow::kMaxBatch;
using zelvo::pow::BlockInput;
using zelvo::pow::Uint256;
using zelvo::pow::simd::HashWords;
using zelvo::pow::simd::Level;
using zelvo::pow::simd::Variant;

const BlockState& state() {
    static const BlockState s = [] {
        BlockInput job;
        job.pre_pow_hash = {0x49745537e4e7db68, 0x6389ba8dab94da99, 0x9d0cbad9caf21647, 0x45805eaac1fc22ef};
        job.timestamp = 0x00000127569dce09;
        auto created = BlockState::create(job);
        if (!created) {
            std::fprintf(stderr, "%s\n", created.error().display().c_str());
            std::abort();
        }
        return std::move(created).value();
    }();
    return s;
}

void calculate_pow(benchmark::State& st, const Variant* v) {
    const BlockState& s = state();
    std::array<std::uint64_t, kMaxBatch> nonces{};
    std::array<Uint256, kMaxBatch> values{};
    // Each thread its own nonces.
    std::uint64_t next = static_cast<std::uint64_t>(st.thread_index()) << 48;
    for (auto _ : st) {
        for (std::size_t i = 0; i < v->width; ++i) nonces[i] = next++;
        v->pow_many(s, nonces.data(), v->width, values.data());
        benchmark::DoNotOptimize(values);
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * v->width));
    // Seconds per hash (the time per iteration is per batch); in the two-thread run,
    // per hash of both threads together, in real time.
    st.counters[zelvo::bench::kPerHash] = benchmark::Counter(static_cast<double>(st.iterations() * v->width),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void keccak(benchmark::State& st, const Variant* v) {
    const BlockState& s = state();
    std::array<std::uint64_t, kMaxBatch> nonces{};
    HashWords out{};
    std::uint64_t next = 0;
    for (auto _ : st) {
        for (std::size_t i = 0; i < v->width; ++i) nonces[i] = next++;
        v->keccak_many(s.keccak_state, nonces.data(), out);
        benchmark::DoNotOptimize(out);
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * v->width));
}

void product(benchmark::State& st, const Variant* v) {
    const BlockState& s = state();
    HashWords a{};
    HashWords b{};
    for (std::size_t i = 0; i < kMaxBatch; ++i) a.set(i, zelvo::pow::keccak_stage(s.keccak_state, i));
    // Each output is the next input: the calls form a chain, as they would not in the
    // miner, but nothing is copied.
    HashWords* in = &a;
    HashWords* out = &b;
    for (auto _ : st) {
        v->product_many(s, *in, *out);
        std::swap(in, out);
        benchmark::DoNotOptimize(in);
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * v->width));
}

void blake3(benchmark::State& st, const Variant* v) {
    HashWords a{};
    HashWords b{};
    for (std::size_t i = 0; i < kMaxBatch; ++i) a.words[0][i] = static_cast<std::uint32_t>(i);
    HashWords* in = &a;
    HashWords* out = &b;
    for (auto _ : st) {
        v->blake3_many(*in, *out);
        std::swap(in, out);
        benchmark::DoNotOptimize(in);
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * v->width));
}

// One set per variant this machine runs, whatever ZELVO_CPU_FEATURES says; the
// variable still caps what the mining threads use (BM_CalculatePowMany).
const int kRegistered = [] {
    for (Level level : zelvo::pow::simd::kLevels) {
        const Variant* v = zelvo::pow::simd::variant_for(level);
        if (v == nullptr) continue;
        const std::string name = v->name;
        const std::string whole = zelvo::bench::kCalculatePow + name;
        benchmark::RegisterBenchmark(whole.c_str(), calculate_pow, v);
        // Scaling: one and two threads, both in real time.
        benchmark::RegisterBenchmark(whole.c_str(), calculate_pow, v)
            ->Threads(1)
            ->Threads(2)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_StageKeccak/" + name).c_str(), keccak, v);
        benchmark::RegisterBenchmark(("BM_StageProduct/" + name).c_str(), product, v);
        benchmark::RegisterBenchmark(("BM_StageBlake3/" + name).c_str(), blake3, v);
    }
    return 0;
}();

}  // namespace
