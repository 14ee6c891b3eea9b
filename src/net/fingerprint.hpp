// The SHA-256 fingerprint of a certificate (of its DER encoding), as users copy it
// from `openssl x509 -fingerprint -sha256`: 64 hexadecimal digits, either plain or
// in pairs separated by colons.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace zelvo::net {

using Fingerprint = std::array<std::uint8_t, 32>;

// Fails with a text that says which form is expected.
Result<Fingerprint> parse_fingerprint(std::string_view text);

// "AB:CD:...": 32 pairs of capital hexadecimal digits.
std::string format_fingerprint(const Fingerprint& fingerprint);

}  // namespace zelvo::net
