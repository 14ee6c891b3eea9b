// Waiting on a condition variable until a condition holds or a stop is requested.
//
// Not condition_variable_any's stop_token overload: MinGW's runtime can leave its
// waiter hanging once the stop request has woken it (the waiter blocks as it
// removes the stop callback the request is still running; seen under Wine about
// once in a few thousand stops). This wait looks at the request between short
// waits instead: a stop is seen within kStopLookInterval, and a notify wakes it
// at once as before.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace zelvo {

inline constexpr std::chrono::milliseconds kStopLookInterval{10};

// True once `ready()` holds (looked at first, with `lock` held); false when `stop`
// is requested before it does.
template <class Ready>
bool wait_unless_stopped(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, const std::stop_token& stop,
                         Ready ready) {
    while (!ready()) {
        if (stop.stop_requested()) return false;
        cv.wait_for(lock, kStopLookInterval);
    }
    return true;
}

}  // namespace zelvo
