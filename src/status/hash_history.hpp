// The recent past of one worker's cumulative hash count, sampled about once a
// second: the hash rate over a window of it (the API shows 10 s, 60 s and
// 15 min), and the rates of consecutive intervals of a fixed grid (the page's
// chart). A ring of samples: it never grows past its capacity.
//
// Not thread-safe; the status store guards it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zelvo::status {

class HashHistory {
public:
    using Clock = std::chrono::steady_clock;

    // Enough one-second samples for the longest window the API shows, and for the
    // start of the oldest 10-second interval of the chart's 15 minutes.
    static constexpr std::size_t kDefaultCapacity = 15 * 60 + 10 + 2;

    // The hash rate over one interval [end - width, end) of a grid.
    struct Bucket {
        Clock::time_point end;
        double rate = 0;

        friend bool operator==(const Bucket&, const Bucket&) = default;
    };

    // `baseline`: the count when the worker was registered, so that hashes made
    // before the first sample count as growth.
    explicit HashHistory(std::uint64_t baseline = 0, std::size_t capacity = kDefaultCapacity);

    // The count at `now` (times must not go back).
    void add(Clock::time_point now, std::uint64_t count);

    // Hashes per second from the oldest sample inside `window` (back from the
    // newest sample, with half a second of slack for a late tick) to the newest.
    // 0 without two such samples. A history shorter than the window gives the
    // rate over what there is.
    double rate(Clock::duration window) const;

    // The last `count` intervals of the grid `origin + k * width` that have ended by
    // `now`, oldest first. An interval's rate runs from the newest sample at or
    // before its start (or, where the history begins inside it, the oldest sample)
    // to the newest sample at or before its end; an interval without two such
    // samples is left out. With samples on a one-second schedule every interval
    // is measured over the same span, shifted by the same fraction of a second.
    std::vector<Bucket> buckets(Clock::time_point origin, Clock::duration width, std::size_t count,
                                Clock::time_point now) const;

    // When a sample last showed the count grown; nothing before the first growth.
    std::optional<Clock::time_point> last_growth() const { return last_growth_; }

    std::size_t size() const noexcept { return count_; }

private:
    struct Sample {
        Clock::time_point time;
        std::uint64_t count;
    };

    // The `age`-th sample back from the newest (0: the newest).
    const Sample& back(std::size_t age) const;

    std::vector<Sample> ring_;
    std::size_t next_ = 0;   // where the next sample goes
    std::size_t count_ = 0;  // samples held
    std::uint64_t last_count_;
    std::optional<Clock::time_point> last_growth_;
};

}  // namespace zelvo::status
