// The keyed BLAKE3 hash of 32 bytes, as the single compression it amounts to: one
// block of one chunk, which is also the root.
#include "pow/pow.hpp"

#include <bit>

namespace zelvo::pow {

namespace {

constexpr std::array<std::uint32_t, 8> kIv = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr std::uint32_t kChunkStart = 1;
constexpr std::uint32_t kChunkEnd = 2;
constexpr std::uint32_t kRoot = 8;
constexpr std::uint32_t kKeyedHash = 16;

// "ZelvoHeavyHash" followed by zero bytes, as eight little-endian words.
constexpr std::array<std::uint32_t, 8> make_key_words() {
    constexpr char kText[] = "ZelvoHeavyHash";
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i + 1 < sizeof kText; ++i) bytes[i] = static_cast<std::uint8_t>(kText[i]);
    std::array<std::uint32_t, 8> words{};
    for (std::size_t w = 0; w < 8; ++w) {
        words[w] = std::uint32_t{bytes[4 * w]} | std::uint32_t{bytes[4 * w + 1]} << 8 |
                   std::uint32_t{bytes[4 * w + 2]} << 16 | std::uint32_t{bytes[4 * w + 3]} << 24;
    }
    return words;
}

constexpr std::array<std::uint32_t, 8> kKeyWords = make_key_words();

// Message word order of each of the seven rounds.
constexpr std::uint8_t kSchedule[7][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8},
    {3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1},
    {10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6},
    {12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4},
    {9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7},
    {11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13},
};

inline void g(std::uint32_t* v, int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = std::rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = std::rotr(v[b] ^ v[c], 12);
    v[a] = v[a] + v[b] + y;
    v[d] = std::rotr(v[d] ^ v[a], 8);
    v[c] = v[c] + v[d];
    v[b] = std::rotr(v[b] ^ v[c], 7);
}

}  // namespace

Hash32 zelvo_heavy_hash(std::span<const std::uint8_t, 32> input) noexcept {
    std::uint32_t m[16] = {};
    for (std::size_t w = 0; w < 8; ++w) {
        m[w] = std::uint32_t{input[4 * w]} | std::uint32_t{input[4 * w + 1]} << 8 |
               std::uint32_t{input[4 * w + 2]} << 16 | std::uint32_t{input[4 * w + 3]} << 24;
    }

    std::uint32_t v[16] = {
        kKeyWords[0], kKeyWords[1], kKeyWords[2], kKeyWords[3],
        kKeyWords[4], kKeyWords[5], kKeyWords[6], kKeyWords[7],
        kIv[0],       kIv[1],       kIv[2],       kIv[3],
        0,            0,            32,           kChunkStart | kChunkEnd | kRoot | kKeyedHash,
    };

    for (const auto& s : kSchedule) {
        g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
        g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
        g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
        g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
        g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
        g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
        g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
        g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
    }

    Hash32 out;
    for (std::size_t i = 0; i < 8; ++i) {
        const std::uint32_t word = v[i] ^ v[i + 8];
        for (std::size_t b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    return out;
}

}  // namespace zelvo::pow
