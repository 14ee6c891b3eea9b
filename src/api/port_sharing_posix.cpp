/*
 * Sets Asio's reuse_address on the acceptor and hands a failure back as an error code.
 */
#include "api/port_sharing.hpp"

namespace zelvo::api {

std::error_code keep_port_to_ourselves(asio::ip::tcp::acceptor& acceptor) {
    std::error_code ec;
    acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    return ec;
}

}  // namespace zelvo::api
