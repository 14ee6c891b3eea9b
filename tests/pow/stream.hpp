// The matrix generator's output stream, written out again independently of the
// library, so that tests can say which outputs a matrix must hold.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace zelvo::test {

using Candidate = std::array<std::array<std::uint16_t, 64>, 64>;

struct Xoshiro {
    std::array<std::uint64_t, 4> s;

    std::uint64_t next() {
        const std::uint64_t result = std::rotl(s[0] + s[3], 23) + s[0];
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = std::rotl(s[3], 45);
        return result;
    }
};

inline Candidate next_candidate(Xoshiro& rng) {
    Candidate m{};
    for (auto& row : m) {
        for (int k = 0; k < 4; ++k) {
            const std::uint64_t v = rng.next();
            for (int n = 0; n < 16; ++n) row[16 * k + n] = static_cast<std::uint16_t>((v >> (4 * n)) & 0xF);
        }
    }
    return m;
}

}  // namespace zelvo::test
