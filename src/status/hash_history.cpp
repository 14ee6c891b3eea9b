/*
 * Keeps timed cumulative counts in a ring that overwrites its oldest sample once full, and derives
 * a rate from the difference between two of them. add moves the write position, and rate walks
 * backwards from it through back.
 */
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

}  // namespace zelvo::status
