// A port on 127.0.0.1 that nothing listens on: the kernel's choice, released
// again. A pool that is not there, for the failover tests.
#pragma once

#include <cstdint>

namespace zelvo::test {

// 0 when no port could be had.
std::uint16_t unused_port();

}  // namespace zelvo::test
