/*
 * Fills the buffer by calling getrandom until every byte has arrived, since one call may deliver
 * fewer than asked.
 */
#include "common/os_random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zelvo {

Result<void> os_random_bytes(void* out, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(out);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::getrandom(bytes + got, size - got, 0);
        if (n < 0) {
            // A signal that interrupts the call is no failure; the same remainder is requested
            // again.
            if (errno == EINTR) continue;
            return Error::msg(std::string("no random seed from the operating system: ") + std::strerror(errno));
        }
        got += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace zelvo
