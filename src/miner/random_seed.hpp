// Seeding of the processor threads' nonce generators. Every word of the
// generator's state comes from the operating system's random source, so that two
// threads, or two rigs on a bridge that gives no extranonce, can start anywhere in
// the generator's state space rather than at one of 2^32 places (a single 32-bit
// seed), and are not likely to search the same nonces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>

namespace zelvo::miner {

// 32-bit words that fill the whole state of std::mt19937_64.
inline constexpr std::size_t kSeedWords =
    std::mt19937_64::state_size * std::mt19937_64::word_size / 32;

// A generator seeded from `kSeedWords` words of `source` (a callable giving 32-bit
// values, such as std::random_device).
template <class Source>
std::mt19937_64 generator_seeded_from(Source& source) {
    std::array<std::uint32_t, kSeedWords> words;
    for (auto& word : words) word = static_cast<std::uint32_t>(source());
    std::seed_seq sequence(words.begin(), words.end());
    return std::mt19937_64(sequence);
}

// A generator seeded from std::random_device.
std::mt19937_64 seeded_generator();

}  // namespace zelvo::miner
