/*
 * Turns bytes into hexadecimal text and such text into numbers, with hex256() built on hex64().
 */
#include "support/hex.hpp"

#include <stdexcept>

namespace zelvo::test {

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
    }
    return out;
}

std::uint64_t hex64(std::string_view text) { return std::stoull(std::string(text), nullptr, 16); }

pow::Uint256 hex256(std::string_view text) {
    if (text.size() != 64) throw std::invalid_argument("not 64 hex digits: " + std::string(text));
    pow::Uint256 out;
    // Limb 3 is the most significant: characters 0 to 15 fill limbs[3], characters 48 to 63 fill
    // limbs[0].
    for (std::size_t limb = 0; limb < 4; ++limb) out.limbs[3 - limb] = hex64(text.substr(16 * limb, 16));
    return out;
}

}  // namespace zelvo::test
