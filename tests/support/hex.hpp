// Hexadecimal text in tests: what the vectors file and the logs hold.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pow/uint256.hpp"

namespace zelvo::test {

// Two lowercase digits per byte, byte 0 first.
std::string hex(std::span<const std::uint8_t> bytes);

// A 64-bit number of up to 16 digits, most significant first.
std::uint64_t hex64(std::string_view text);

// A 256-bit number of 64 digits, most significant first.
pow::Uint256 hex256(std::string_view text);

}  // namespace zelvo::test
