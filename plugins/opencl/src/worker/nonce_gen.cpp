/*
 * Supplies the host's random numbers and a host copy of the xoshiro256** step. thread_rng gives
 * each thread its own ChaCha20Rng, whose draws consume a buffer of 16 words that refill replaces
 * with the next block.
 */
#include "worker/nonce_gen.hpp"

#include <stdexcept>
#include <string>

#include "common/os_random.hpp"

namespace zelvo::opencl {

std::optional<NonceGenMode> nonce_gen_from_text(std::string_view text) {
    if (text == "lean") return NonceGenMode::lean;
    if (text == "xoshiro") return NonceGenMode::xoshiro;
    return std::nullopt;
}

namespace {

// `k` must lie between 1 and 63, since a shift by 64 is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
constexpr std::uint32_t rotl32(std::uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

}  // namespace

// An all-zero state stays zero and yields only zeros, so the state needs a nonzero seed. `result`
// and `t` are taken before s[1] changes.
std::uint64_t Xoshiro256::next() noexcept {
    const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

ChaCha20Rng::ChaCha20Rng(const std::array<std::uint32_t, 8>& key, std::uint64_t stream) noexcept
    : key_(key), stream_(stream) {}

std::array<std::uint32_t, 16> ChaCha20Rng::block(const std::array<std::uint32_t, 8>& key, std::uint32_t counter,
                                                 const std::array<std::uint32_t, 3>& nonce) noexcept {
    std::array<std::uint32_t, 16> in = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, key[0], key[1], key[2],
                                        key[3],     key[4],     key[5],     key[6],     key[7], counter, nonce[0],
                                        nonce[1],   nonce[2]};
    auto x = in;
    auto quarter = [&x](int a, int b, int c, int d) {
        x[a] += x[b]; x[d] = rotl32(x[d] ^ x[a], 16);
        x[c] += x[d]; x[b] = rotl32(x[b] ^ x[c], 12);
        x[a] += x[b]; x[d] = rotl32(x[d] ^ x[a], 8);
        x[c] += x[d]; x[b] = rotl32(x[b] ^ x[c], 7);
    };
    // Each pass is two rounds, four columns and then four diagonals, which makes 20 rounds in ten
    // passes.
    for (int round = 0; round < 10; ++round) {
        quarter(0, 4, 8, 12);
        quarter(1, 5, 9, 13);
        quarter(2, 6, 10, 14);
        quarter(3, 7, 11, 15);
        quarter(0, 5, 10, 15);
        quarter(1, 6, 11, 12);
        quarter(2, 7, 8, 13);
        quarter(3, 4, 9, 14);
    }
    for (int i = 0; i < 16; ++i) x[i] += in[i];
    return x;
}

void ChaCha20Rng::refill() noexcept {
    // 64-bit block counter in words 12 and 13, the stream number in 14 and 15.
    auto out = block(key_, static_cast<std::uint32_t>(counter_),
                     {static_cast<std::uint32_t>(counter_ >> 32), static_cast<std::uint32_t>(stream_),
                      static_cast<std::uint32_t>(stream_ >> 32)});
    // Must advance after each block, or the same words would come out again. At a counter of 2^32,
    // word 12 is 0 and word 13 is 1.
    ++counter_;
    buffer_ = out;
    used_ = 0;
}

std::uint32_t ChaCha20Rng::next_u32() noexcept {
    // used_ starts at 16, so the first draw already fills the buffer.
    if (used_ == 16) refill();
    return buffer_[used_++];
}

std::uint64_t ChaCha20Rng::next_u64() noexcept {
    // Two separate statements fix the order of the draws; within one expression it would be
    // unspecified.
    const std::uint64_t lo = next_u32();
    const std::uint64_t hi = next_u32();
    return lo | (hi << 32);
}

void ChaCha20Rng::fill(std::uint8_t* out, std::size_t size) noexcept {
    while (size > 0) {
        const std::uint32_t word = next_u32();
        // Whole words are drawn: a size of 6 takes two and drops the last two bytes of the second.
        const std::size_t n = size < 4 ? size : 4;
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(word >> (8 * i));
        out += n;
        size -= n;
    }
}

ChaCha20Rng& thread_rng() {
    // Runs once per thread. If the seeding throws, the generator stays uninitialised and the
    // thread's next call tries again.
    thread_local ChaCha20Rng rng = [] {
        std::array<std::uint32_t, 8> key{};
        if (auto seeded = os_random_bytes(key.data(), sizeof(key)); !seeded.ok())
            throw std::runtime_error(seeded.error().display());
        return ChaCha20Rng(key);
    }();
    return rng;
}

}  // namespace zelvo::opencl
