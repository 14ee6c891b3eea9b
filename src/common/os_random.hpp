// Random bytes from the operating system's source (getrandom on Linux,
// BCryptGenRandom on Windows), for seeding the miner's generators.
#pragma once

#include <cstddef>

#include "common/error.hpp"

namespace zelvo {

// Fills `size` bytes at `out`; fails only when the system has no random source.
Result<void> os_random_bytes(void* out, std::size_t size);

}  // namespace zelvo
