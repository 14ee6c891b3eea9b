// Keepalive timing through Winsock. The MinGW-w64 headers have no TCP_KEEPIDLE or
// TCP_KEEPINTVL, so idle time and interval go through SIO_KEEPALIVE_VALS, which
// every Windows (and Wine) takes. It cannot set the number of probes: that is
// TCP_KEEPCNT, which Windows 10 1703 and later accept; older systems keep their
// own count (10), and a dead connection is then found a little later.
#include <winsock2.h>
#include <mstcpip.h>

#include "net/socket_options.hpp"

namespace zelvo::net {

namespace {
// TCP_KEEPCNT from the Windows SDK's ws2ipdef.h, missing from MinGW-w64's.
constexpr int kTcpKeepCount = 16;

std::error_code last_error() { return {::WSAGetLastError(), std::system_category()}; }
}  // namespace

std::error_code enable_keepalive(asio::ip::tcp::socket& socket, const KeepAlive& keepalive) {
    const SOCKET handle = socket.native_handle();
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime = static_cast<ULONG>(std::chrono::milliseconds(keepalive.idle).count());
    values.keepaliveinterval = static_cast<ULONG>(std::chrono::milliseconds(keepalive.interval).count());
    DWORD returned = 0;
    if (::WSAIoctl(handle, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr) != 0)
        return last_error();
    const DWORD probes = static_cast<DWORD>(keepalive.probes);
    // Best effort, see the top of this file.
    (void)::setsockopt(handle, IPPROTO_TCP, kTcpKeepCount, reinterpret_cast<const char*>(&probes), sizeof probes);
    return {};
}

}  // namespace zelvo::net
