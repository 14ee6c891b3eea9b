// Byte and text conversions of 256-bit numbers.
#include "pow/uint256.hpp"

namespace zelvo::pow {

Uint256 Uint256::from_bytes(std::span<const std::uint8_t, 32> bytes) noexcept {
    Uint256 out;
    for (std::size_t k = 0; k < 4; ++k) {
        std::uint64_t limb = 0;
        for (std::size_t b = 0; b < 8; ++b) {
            // Widened first, since shifts of up to 56 do not fit an int. Byte 9 (k = 1, b = 1)
            // lands in bits 8 to 15 of limb 1.
            limb |= std::uint64_t{bytes[8 * k + b]} << (8 * b);
        }
        out.limbs[k] = limb;
    }
    return out;
}

std::string Uint256::to_hex() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(64, '0');
    std::size_t pos = 0;
    // Both counters are signed so that they can drop below 0 and end the loops.
    for (int k = 3; k >= 0; --k) {
        for (int shift = 60; shift >= 0; shift -= 4) {
            out[pos++] = kDigits[(limbs[k] >> shift) & 0xF];
        }
    }
    return out;
}

}  // namespace zelvo::pow
