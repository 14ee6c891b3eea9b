// 256-bit numbers, in which targets and proof-of-work values are held, with the
// share test.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zelvo::pow {

// Four 64-bit limbs, least significant first.
struct Uint256 {
    std::array<std::uint64_t, 4> limbs{};

    // Bytes 8k..8k+7 are the little-endian limb k.
    static Uint256 from_bytes(std::span<const std::uint8_t, 32> bytes) noexcept;

    // The value is at most the target (a value equal to the target meets it).
    static bool meets(const Uint256& value, const Uint256& target) noexcept {
        for (int i = 3; i >= 0; --i) {
            if (value.limbs[i] != target.limbs[i]) return value.limbs[i] < target.limbs[i];
        }
        return true;
    }

    // 64 lowercase hex digits, most significant first, zero-filled.
    std::string to_hex() const;

    // Bitwise XOR: how values add up to a check value (benchmark_job.hpp).
    Uint256& operator^=(const Uint256& other) noexcept {
        for (std::size_t i = 0; i < limbs.size(); ++i) limbs[i] ^= other.limbs[i];
        return *this;
    }

    friend bool operator==(const Uint256&, const Uint256&) = default;
};

}  // namespace zelvo::pow
