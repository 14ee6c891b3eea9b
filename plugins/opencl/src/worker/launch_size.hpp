// How many nonces a launch covers when the user gives no workload: the worker
// measures its launches and settles on a size whose launch takes about kTarget.
//
// Why by time: a device thread looks at its jobs only between launches, so a
// launch is how long a new job, or the end of a connection, waits for the device;
// and a fixed share of the device's parallel capacity takes seconds on a slow or
// shared device and milliseconds on a fast one. 100 ms keeps that wait short while
// the host's work between launches (job upload, result read) stays far below 1 %
// of a launch.
//
// Sizes stay between the limits (a multiple of `step`, at least `minimum`, at most
// `maximum`) and grow or shrink by at most a factor of 16 a step, so that a
// measurement taken on a launch too short to time well is not trusted far. At
// every new size the first launch is not timed: a runtime may compile the kernel
// for a new global size at its first launch (PoCL does). Once settled, a size is
// measured again when three launches in a row take more than twice or less than
// half the target (a device that became busy or free), unless it sits at the
// limit on that side.
#pragma once

#include <chrono>
#include <cstdint>

namespace zelvo::opencl {

class LaunchSizer {
public:
    static constexpr std::chrono::milliseconds kTarget{100};

    struct Limits {
        std::uint64_t minimum = 1;
        std::uint64_t maximum = 1;
        std::uint64_t step = 1;
    };

    // Starts at the smallest size. `limits.step` >= 1; the minimum is raised to a
    // whole step and the maximum lowered to one (but not below the minimum).
    explicit LaunchSizer(Limits limits);

    // The size of the next launch.
    std::uint64_t size() const noexcept { return size_; }
    bool settled() const noexcept { return settled_; }
    // The launch time the size was settled on (zero before that).
    std::chrono::nanoseconds settled_time() const noexcept { return settled_time_; }
    const Limits& limits() const noexcept { return limits_; }

    enum class Change {
        none,     // the same size again
        resized,  // a new size, still measuring
        settled,  // the size is settled (again): worth a log line
        drifted,  // settled launches drifted far from the target: measuring again
    };
    // What a launch of size() took.
    Change record(std::chrono::nanoseconds took);

    // Lowers the maximum (a bigger launch could not be prepared); the size follows.
    void cap(std::uint64_t maximum);

private:
    std::uint64_t round(double nonces) const noexcept;
    // The size a launch of `took` asks for, at most a factor of 16 from the current one.
    std::uint64_t wanted(std::chrono::nanoseconds took) const noexcept;

    Limits limits_;
    std::uint64_t size_ = 0;
    bool settled_ = false;
    bool timed_at_size_ = false;  // the untimed first launch at this size is done
    unsigned drifting_ = 0;       // settled launches in a row far from the target
    std::chrono::nanoseconds settled_time_{0};
};

}  // namespace zelvo::opencl
