// Proof-of-work speed. The yardstick is OpenSSL's SHA3-256 at bulk throughput: its
// cost per 136-byte block is the cost of one scalar Keccak-f[1600] permutation. The
// summary at the end of a run (pow_summary.cpp) gives every variant's cost per hash
// against it.
//
//   build/perf/zelvo_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <vector>

#include "pow_summary.hpp"
#include "pow/batch.hpp"
#include "pow/pow.hpp"

namespace {

using zelvo::pow::BlockState;
using zelvo::pow::BlockInput;

BlockInput bench_job() {
    BlockInput job;
    job.pre_pow_hash = {0x49745537e4e7db68, 0x6389ba8dab94da99, 0x9d0cbad9caf21647, 0x45805eaac1fc22ef};
    job.timestamp = 0x00000127569dce09;
    return job;
}

BlockState bench_state() {
    auto state = BlockState::create(bench_job());
    if (!state) {
        std::fprintf(stderr, "%s\n", state.error().display().c_str());
        std::abort();
    }
    return std::move(state).value();
}

// 16 KiB per call, as `openssl speed -evp sha3-256 -bytes 16384` measures it, so that
// the fixed cost of a call (context set-up, padding, the last block) is spread over
// 120 blocks. `per_block` is the cost of 136 bytes.
void BM_Sha3_256_Bulk(benchmark::State& st) {
    constexpr std::size_t kBytes = 16384;
    std::vector<std::uint8_t> message(kBytes);
    std::array<std::uint8_t, 32> out{};
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA3-256", nullptr);
    if (md == nullptr) {
        st.SkipWithError("OpenSSL has no SHA3-256");
        return;
    }
    for (auto _ : st) {
        unsigned int len = 0;
        EVP_Digest(message.data(), message.size(), out.data(), &len, md, nullptr);
        benchmark::DoNotOptimize(out);
        message[0] = out[0];
    }
    EVP_MD_free(md);
    const double bytes = static_cast<double>(st.iterations()) * kBytes;
    st.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    st.counters["per_block"] =
        benchmark::Counter(bytes / zelvo::bench::kSha3BlockBytes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Sha3_256_Bulk);

void BM_CalculatePow(benchmark::State& st) {
    const BlockState state = bench_state();
    std::uint64_t nonce = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(state.calculate_pow(nonce++));
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_CalculatePow);

// Per-nonce cost through the batch entry point the mining threads use.
void BM_CalculatePowMany(benchmark::State& st) {
    const BlockState state = bench_state();
    const std::size_t width = zelvo::pow::batch_width();
    std::array<std::uint64_t, zelvo::pow::kMaxBatch> nonces{};
    std::array<zelvo::pow::Uint256, zelvo::pow::kMaxBatch> values{};
    std::uint64_t next = 0;
    for (auto _ : st) {
        for (std::size_t i = 0; i < width; ++i) nonces[i] = next++;
        zelvo::pow::calculate_pow_many(state, nonces.data(), width, values.data());
        benchmark::DoNotOptimize(values);
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * width));
    st.SetLabel(zelvo::pow::batch_variant_name());
}
BENCHMARK(BM_CalculatePowMany);

// Per-job cost: matrix derivation (one rank test for a typical seed) and the Keccak precompute.
void BM_BlockStateNew(benchmark::State& st) {
    BlockInput job = bench_job();
    for (auto _ : st) {
        ++job.pre_pow_hash[0];
        auto state = BlockState::create(job);
        benchmark::DoNotOptimize(state);
    }
}
BENCHMARK(BM_BlockStateNew);

// The three stages on their own, to see where a nonce's time goes.
void BM_KeccakStage(benchmark::State& st) {
    const BlockState state = bench_state();
    std::uint64_t nonce = 0;
    for (auto _ : st) benchmark::DoNotOptimize(zelvo::pow::keccak_stage(state.keccak_state, nonce++));
}
BENCHMARK(BM_KeccakStage);

void BM_MatrixProduct(benchmark::State& st) {
    const BlockState state = bench_state();
    zelvo::pow::Hash32 h = zelvo::pow::keccak_stage(state.keccak_state, 0);
    for (auto _ : st) {
        h = state.matrix->heavy_hash(h);
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(BM_MatrixProduct);

void BM_ZelvoHeavyHash(benchmark::State& st) {
    zelvo::pow::Hash32 h{};
    for (auto _ : st) {
        h = zelvo::pow::zelvo_heavy_hash(h);
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(BM_ZelvoHeavyHash);

}  // namespace
