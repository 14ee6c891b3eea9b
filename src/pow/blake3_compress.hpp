// The keyed BLAKE3 compression of one 32-byte block, written once over the lane type:
// std::uint32_t hashes one input (the portable path), a vector of 32-bit words one
// input per element. The input words go in as
// eight vectors (word w of every input in vector w), and the eight output words come
// out the same way. The key, counter, length and flags are those of every proof-of-
// work hash, so they are constants here.
//
// `Lane` needs +, ^ and a broadcast from a 32-bit constant; the rotations come from
// `Rot`, which has rotr<N>(Lane) for N = 16, 12, 8, 7, so that each instruction set
// can use its best form (a byte shuffle for 16 and 8 where there is no rotate).
#pragma once

#include <array>
#include <cstdint>

namespace zelvo::pow::blake3 {

// Constants have internal linkage (no `inline`): each file that includes this keeps
// its own copy, and no unique symbol keeps a plug-in that links this from unloading.

constexpr std::array<std::uint32_t, 8> kIv = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// CHUNK_START | CHUNK_END | ROOT | KEYED_HASH.
constexpr std::uint32_t kFlags = 1 | 2 | 8 | 16;
constexpr std::uint32_t kBlockLength = 32;

// "ZelvoHeavyHash" followed by zero bytes, as eight little-endian words.
constexpr std::array<std::uint32_t, 8> kKeyWords = [] {
    constexpr char kText[] = "ZelvoHeavyHash";
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i + 1 < sizeof kText; ++i) bytes[i] = static_cast<std::uint8_t>(kText[i]);
    std::array<std::uint32_t, 8> words{};
    for (std::size_t w = 0; w < 8; ++w) {
        words[w] = std::uint32_t{bytes[4 * w]} | std::uint32_t{bytes[4 * w + 1]} << 8 |
                   std::uint32_t{bytes[4 * w + 2]} << 16 | std::uint32_t{bytes[4 * w + 3]} << 24;
    }
    return words;
}();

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

// The message word is added to `a` before `b`: b is the last of the four to be
// ready, so the add of the message word stays off the dependency chain. Words 8 to
// 15 of every proof-of-work block are zero, so their adds are left out; x and y are
// message word indices, known once the rounds are unrolled.
template <class Rot, class Lane>
inline void g(Lane& a, Lane& b, Lane& c, Lane& d, const Lane* m, int x, int y) {
    if (x < 8) a = a + m[x];
    a = a + b;
    d = Rot::template rotr<16>(d ^ a);
    c = c + d;
    b = Rot::template rotr<12>(b ^ c);
    if (y < 8) a = a + m[y];
    a = a + b;
    d = Rot::template rotr<8>(d ^ a);
    c = c + d;
    b = Rot::template rotr<7>(b ^ c);
}

// out[w] = word w of the hash, for input words m[0..7] (words 8 to 15 of the block
// are zero). `broadcast` turns a 32-bit constant into a Lane.
template <class Rot, class Lane, class Broadcast>
inline void compress(const Lane* m, Lane* out, Broadcast broadcast) {
    Lane v[16];
    for (int w = 0; w < 8; ++w) v[w] = broadcast(kKeyWords[w]);
    for (int w = 0; w < 4; ++w) v[8 + w] = broadcast(kIv[w]);
    v[12] = broadcast(0);
    v[13] = broadcast(0);
    v[14] = broadcast(kBlockLength);
    v[15] = broadcast(kFlags);

#pragma GCC unroll 7
    for (int r = 0; r < 7; ++r) {
        const std::uint8_t* s = kSchedule[r];
        g<Rot>(v[0], v[4], v[8], v[12], m, s[0], s[1]);
        g<Rot>(v[1], v[5], v[9], v[13], m, s[2], s[3]);
        g<Rot>(v[2], v[6], v[10], v[14], m, s[4], s[5]);
        g<Rot>(v[3], v[7], v[11], v[15], m, s[6], s[7]);
        g<Rot>(v[0], v[5], v[10], v[15], m, s[8], s[9]);
        g<Rot>(v[1], v[6], v[11], v[12], m, s[10], s[11]);
        g<Rot>(v[2], v[7], v[8], v[13], m, s[12], s[13]);
        g<Rot>(v[3], v[4], v[9], v[14], m, s[14], s[15]);
    }
    for (int w = 0; w < 8; ++w) out[w] = v[w] ^ v[w + 8];
}

}  // namespace zelvo::pow::blake3
