// The keyed BLAKE3 hash of 32 bytes, as the single compression it amounts to: one
// block of one chunk, which is also the root.
#include "pow/pow.hpp"

#include <bit>

#include "pow/blake3_compress.hpp"

namespace zelvo::pow {

namespace {

struct ScalarRotations {
    template <int N>
    static std::uint32_t rotr(std::uint32_t x) noexcept {
        return std::rotr(x, N);
    }
};

}  // namespace

Hash32 zelvo_heavy_hash(std::span<const std::uint8_t, 32> input) noexcept {
    std::uint32_t in[8];
    for (std::size_t w = 0; w < 8; ++w) {
        in[w] = std::uint32_t{input[4 * w]} | std::uint32_t{input[4 * w + 1]} << 8 |
                std::uint32_t{input[4 * w + 2]} << 16 | std::uint32_t{input[4 * w + 3]} << 24;
    }
    std::uint32_t words[8];
    blake3::compress<ScalarRotations>(in, words, [](std::uint32_t c) { return c; });

    Hash32 out;
    for (std::size_t i = 0; i < 8; ++i) {
        for (std::size_t b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
    }
    return out;
}

}  // namespace zelvo::pow
