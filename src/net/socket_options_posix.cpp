// Keepalive timing through the Linux socket options.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include "net/socket_options.hpp"

namespace zelvo::net {

namespace {

// An empty error code means success; errno is read straight after the failing call, before another
// can change it.
std::error_code set(int fd, int level, int name, int value) {
    if (::setsockopt(fd, level, name, &value, sizeof value) == 0) return {};
    return {errno, std::system_category()};
}

}  // namespace

// Stops at the first option the system refuses. Those set before it stay in force, so after an
// error keepalive may be on with other timing than asked.
std::error_code enable_keepalive(asio::ip::tcp::socket& socket, const KeepAlive& keepalive) {
    const int fd = socket.native_handle();
    if (auto ec = set(fd, SOL_SOCKET, SO_KEEPALIVE, 1)) return ec;
    if (auto ec = set(fd, IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(keepalive.idle.count()))) return ec;
    if (auto ec = set(fd, IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(keepalive.interval.count()))) return ec;
    return set(fd, IPPROTO_TCP, TCP_KEEPCNT, keepalive.probes);
}

}  // namespace zelvo::net
