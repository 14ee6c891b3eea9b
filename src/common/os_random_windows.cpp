/*
 * Fills the buffer through the system-preferred generator, in pieces because the call takes a
 * 32-bit length while size_t may be wider.
 */
#include "common/os_random.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <string>

namespace zelvo {

Result<void> os_random_bytes(void* out, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(out);
    while (size > 0) {
        // A request of 0x10000001 bytes takes two calls, the second for one byte.
        const ULONG chunk = size > 0x10000000 ? 0x10000000 : static_cast<ULONG>(size);
        const NTSTATUS status = ::BCryptGenRandom(nullptr, bytes, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0)
            return Error::msg("no random seed from the operating system: BCryptGenRandom failed with status " +
                              std::to_string(static_cast<unsigned long>(status)));
        bytes += chunk;
        size -= chunk;
    }
    return {};
}

}  // namespace zelvo
