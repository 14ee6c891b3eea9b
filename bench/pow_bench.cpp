// Proof-of-work speed. The yardstick is one SHA3-256 block through OpenSSL, which is
// one scalar Keccak-f[1600] permutation; one nonce of calculate_pow should cost at most
// four of them.
//
//   build/bench/zelvo_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstdio>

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

// 135 message bytes plus the padding fill exactly one 136-byte block: one permutation.
void BM_Sha3_256_Block(benchmark::State& st) {
    std::array<std::uint8_t, 135> message{};
    std::array<std::uint8_t, 32> out{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const EVP_MD* md = EVP_sha3_256();
    for (auto _ : st) {
        unsigned int len = 0;
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, message.data(), message.size());
        EVP_DigestFinal_ex(ctx, out.data(), &len);
        benchmark::DoNotOptimize(out);
        message[0] = out[0];
    }
    EVP_MD_CTX_free(ctx);
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_Sha3_256_Block);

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
