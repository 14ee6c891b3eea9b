// Windows has no systemd: a Windows service would speak to the service control
// manager instead, which this miner does not (it runs in a console).
#include "app/service_notify.hpp"

namespace zelvo::app {

void notify_service(std::string_view) {}

void notify_reloading() {}

std::optional<std::chrono::microseconds> service_watchdog() { return std::nullopt; }

}  // namespace zelvo::app
