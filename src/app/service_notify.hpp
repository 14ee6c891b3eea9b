// systemd's notify protocol, for the miner run as a service of Type=notify: the
// messages go to the socket that NOTIFY_SOCKET names, and nowhere outside such a
// service. One file per platform: service_notify_posix.cpp (libsystemd's
// sd_notify) and service_notify_windows.cpp (nothing to tell).
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace zelvo::app {

// One message ("READY=1", "STATUS=...", "WATCHDOG=1", "STOPPING=1").
void notify_service(std::string_view message);

// "RELOADING=1" with the monotonic time at which the reload began.
void notify_reloading();

// How often the service manager wants "WATCHDOG=1" (WATCHDOG_USEC for this
// process), or nothing when it watches nothing.
std::optional<std::chrono::microseconds> service_watchdog();

}  // namespace zelvo::app
