#include "status/hash_history.hpp"

#include <algorithm>

namespace zelvo::status {

namespace {
// A tick a little late still counts as inside its window.
constexpr auto kSlack = std::chrono::milliseconds(500);
}  // namespace

HashHistory::HashHistory(std::uint64_t baseline, std::size_t capacity)
    : ring_(std::max<std::size_t>(capacity, 2)), last_count_(baseline) {}

void HashHistory::add(Clock::time_point now, std::uint64_t count) {
    ring_[next_] = Sample{now, count};
    next_ = (next_ + 1) % ring_.size();
    count_ = std::min(count_ + 1, ring_.size());
    if (count > last_count_) last_growth_ = now;
    last_count_ = count;
}

const HashHistory::Sample& HashHistory::back(std::size_t age) const {
    // Adding the size first keeps the unsigned subtraction from wrapping: with next_ 0 and age 0
    // this is the last slot.
    return ring_[(next_ + ring_.size() - 1 - age) % ring_.size()];
}

double HashHistory::rate(Clock::duration window) const {
    if (count_ < 2) return 0.0;
    const Sample& newest = back(0);
    const Sample* oldest = nullptr;
    for (std::size_t age = 1; age < count_; ++age) {
        const Sample& sample = back(age);
        if (newest.time - sample.time > window + kSlack) break;
        oldest = &sample;
    }
    // A count that fell gives 0 instead of a wrapped unsigned difference.
    if (oldest == nullptr || newest.count < oldest->count || newest.time <= oldest->time) return 0.0;
    const double seconds = std::chrono::duration<double>(newest.time - oldest->time).count();
    return static_cast<double>(newest.count - oldest->count) / seconds;
}

std::vector<HashHistory::Bucket> HashHistory::buckets(Clock::time_point origin, Clock::duration width,
                                                      std::size_t count, Clock::time_point now) const {
    std::vector<Bucket> out;
    if (count == 0 || count_ < 2 || width <= Clock::duration::zero() || now < origin + width) return out;
    const auto ended = static_cast<std::size_t>((now - origin) / width);  // intervals over by `now`
    const std::size_t first = ended > count ? ended - count : 0;
    out.reserve(ended - first);

    // Samples oldest first; the grid's points go forward too, so one pass finds the
    // newest sample at or before each point.
    const auto sample = [&](std::size_t i) -> const Sample& { return back(count_ - 1 - i); };
    std::size_t next = 0;  // the first sample after the last point asked about
    const auto newest_at_or_before = [&](Clock::time_point point) -> std::optional<std::size_t> {
        while (next < count_ && sample(next).time <= point) ++next;
        if (next == 0) return std::nullopt;
        return next - 1;
    };

    const auto point = [&](std::size_t k) { return origin + static_cast<Clock::rep>(k) * width; };
    std::optional<std::size_t> start = newest_at_or_before(point(first));
    for (std::size_t k = first; k < ended; ++k) {
        const Clock::time_point end_point = point(k + 1);
        const std::optional<std::size_t> end = newest_at_or_before(end_point);
        const Sample& from = sample(start.value_or(0));
        if (end && sample(*end).time > from.time && sample(*end).count >= from.count) {
            const double seconds = std::chrono::duration<double>(sample(*end).time - from.time).count();
            out.push_back(Bucket{end_point, static_cast<double>(sample(*end).count - from.count) / seconds});
        }
        start = end;
    }
    return out;
}

}  // namespace zelvo::status
