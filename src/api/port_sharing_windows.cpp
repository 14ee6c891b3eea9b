/*
 * Sets the exclusive-use option straight through Winsock and turns a failure into a
 * std::error_code in Asio's system category.
 */
#include <winsock2.h>

#include <asio/error.hpp>

#include "api/port_sharing.hpp"

namespace zelvo::api {

std::error_code keep_port_to_ourselves(asio::ip::tcp::acceptor& acceptor) {
    const BOOL yes = TRUE;
    if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                     sizeof yes) != 0) {
        // Read at once, since a later Winsock call could replace the code.
        return {::WSAGetLastError(), asio::error::get_system_category()};
    }
    return {};
}

}  // namespace zelvo::api
