#include <systemd/sd-daemon.h>
#include <time.h>

#include <string>

#include "app/service_notify.hpp"

namespace zelvo::app {

void notify_service(std::string_view message) { sd_notify(0, std::string(message).c_str()); }

void notify_reloading() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const unsigned long long usec = static_cast<unsigned long long>(now.tv_sec) * 1000000ULL +
                                    static_cast<unsigned long long>(now.tv_nsec) / 1000ULL;
    sd_notifyf(0, "RELOADING=1\nMONOTONIC_USEC=%llu", usec);
}

std::optional<std::chrono::microseconds> service_watchdog() {
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return std::nullopt;
    return std::chrono::microseconds(usec);
}

}  // namespace zelvo::app
