#include "bench/check_value.hpp"

#include <algorithm>
#include <array>
#include <thread>
#include <vector>

#include "pow/batch.hpp"

namespace zelvo::bench {
namespace {

// Nonces a thread takes at a time: a few milliseconds of hashing, so the threads
// end together and the progress moves smoothly.
constexpr std::uint64_t kChunk = 4096;

std::uint64_t chunks_of(std::uint64_t count) { return count / kChunk + (count % kChunk != 0); }

}  // namespace

void portable_values(const pow::BlockState& state, const std::uint64_t* nonces, std::size_t count,
                     pow::Uint256* values) noexcept {
    for (std::size_t i = 0; i < count; ++i) values[i] = state.calculate_pow(nonces[i]);
}

unsigned threads_used(std::uint64_t count, unsigned threads) noexcept {
    return static_cast<unsigned>(std::clamp<std::uint64_t>(chunks_of(count), 1, std::max(threads, 1u)));
}

pow::Uint256 check_value(const pow::BlockState& state, std::uint64_t first, std::uint64_t count, unsigned threads,
                         BatchHash hash, std::atomic<std::uint64_t>& done) {
    // Chunks are counted rather than nonces, so the shared counter cannot wrap
    // even for a range that ends at the last nonce.
    const std::uint64_t chunks = chunks_of(count);
    const unsigned used = threads_used(count, threads);
    std::atomic<std::uint64_t> next_chunk{0};
    std::vector<pow::Uint256> sums(used);

    auto body = [&](unsigned index) {
        pow::Uint256 sum;
        std::array<std::uint64_t, pow::kMaxBatch> nonces;
        std::array<pow::Uint256, pow::kMaxBatch> values;
        for (std::uint64_t chunk = next_chunk++; chunk < chunks; chunk = next_chunk++) {
            const std::uint64_t start = chunk * kChunk;
            const std::uint64_t n = std::min(kChunk, count - start);
            for (std::uint64_t offset = 0; offset < n; offset += pow::kMaxBatch) {
                const std::size_t batch = static_cast<std::size_t>(std::min<std::uint64_t>(pow::kMaxBatch, n - offset));
                for (std::size_t i = 0; i < batch; ++i) nonces[i] = first + start + offset + i;
                hash(state, nonces.data(), batch, values.data());
                for (std::size_t i = 0; i < batch; ++i) sum ^= values[i];
            }
            done.fetch_add(n, std::memory_order_relaxed);
        }
        sums[index] = sum;
    };

    {
        // jthreads join when they go, also when starting a later one throws.
        std::vector<std::jthread> helpers;
        helpers.reserve(used - 1);
        for (unsigned t = 1; t < used; ++t) helpers.emplace_back(body, t);
        body(0);
    }
    pow::Uint256 total;
    for (const auto& sum : sums) total ^= sum;
    return total;
}

}  // namespace zelvo::bench
