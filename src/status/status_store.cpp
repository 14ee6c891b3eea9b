#include "status/status_store.hpp"

#include <utility>

namespace zelvo::status {

namespace {

Age age(StatusStore::Clock::time_point since, StatusStore::Clock::time_point now) {
    // A caller takes `now` before it waits for the mutex, so another thread may have stored a
    // later time by then; the age is then 0, not negative.
    if (now <= since) return Age{0};
    return std::chrono::duration_cast<Age>(now - since);
}

std::optional<Age> age(const std::optional<StatusStore::Clock::time_point>& since,
                       StatusStore::Clock::time_point now) {
    // An event that has not happened stays empty; an age of 0 would read as "just now".
    if (!since) return std::nullopt;
    return age(*since, now);
}

}  // namespace

StatusStore::StatusStore(std::string version, std::string pool_address, Clock::time_point started)
    : version_(std::move(version)), started_(started) {
    pool_.address = std::move(pool_address);
}

void StatusStore::pool_connected(std::string address, bool tls, Clock::time_point now,
                                 std::chrono::system_clock::time_point wall_now) {
    std::lock_guard lock(mutex_);
    // Starting from a default value drops the previous connection's job id and difficulty.
    pool_ = PoolStatus{};
    pool_.address = std::move(address);
    pool_.tls = tls;
    pool_.connected = true;
    // The wall time is only for showing; ages are measured from connected_at_, so a change of the
    // system clock does not distort them.
    pool_.connected_since = wall_now;
    connected_at_ = now;
    last_job_.reset();
    last_message_.reset();
}

void StatusStore::pool_disconnected() {
    std::lock_guard lock(mutex_);
    // Only the address and the TLS flag survive. A second call moves the same address out and
    // back, so it changes nothing.
    PoolStatus ended;
    ended.address = std::move(pool_.address);
    ended.tls = pool_.tls;
    pool_ = std::move(ended);
    connected_at_.reset();
    last_job_.reset();
    last_message_.reset();
}

void StatusStore::pool_message(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // A message reported after the connection ended is dropped, or a disconnected pool would show
    // a message age.
    if (pool_.connected) last_message_ = now;
}

void StatusStore::pool_job(std::string job_id, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (!pool_.connected) return;
    pool_.job_id = std::move(job_id);
    last_job_ = now;
    last_job_of_any_ = now;
}

void StatusStore::pool_difficulty(double difficulty) {
    std::lock_guard lock(mutex_);
    if (pool_.connected) pool_.difficulty = difficulty;
}

void StatusStore::share_found() {
    std::lock_guard lock(mutex_);
    ++shares_.found;
}

void StatusStore::share_answered(ShareAnswer answer, std::optional<Clock::duration> latency) {
    std::lock_guard lock(mutex_);
    switch (answer) {
        case ShareAnswer::Accepted: ++shares_.accepted; break;
        case ShareAnswer::Stale: ++shares_.stale; break;
        case ShareAnswer::Duplicate: ++shares_.duplicate; break;
        case ShareAnswer::LowDifficulty: ++shares_.low_difficulty; break;
        case ShareAnswer::Rejected: ++shares_.rejected; break;
    }
    // An answer without a latency still counts in the totals above but not in the average, so
    // latency_.answers may be lower than their sum.
    if (latency) {
        const double ms = std::chrono::duration<double, std::milli>(*latency).count();
        ++latency_.answers;
        latency_.total_ms += ms;
        latency_.last_ms = ms;
    }
}

void StatusStore::shares_lost(std::uint64_t count) {
    std::lock_guard lock(mutex_);
    shares_.lost += count;
}

StatusStore::Worker& StatusStore::worker(const std::string& label, std::size_t ordinal) {
    for (Worker& worker : workers_) {
        if (worker.label == label && worker.ordinal == ordinal) return worker;
    }
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    return workers_.emplace_back(Worker{label, ordinal, counter, HashHistory(0), nullptr});
}

HashCount StatusStore::worker_counter(const std::string& label, std::size_t ordinal) {
    std::lock_guard lock(mutex_);
    return worker(label, ordinal).counter;
}

DeviceStatePtr StatusStore::device_state(const std::string& label, std::size_t ordinal) {
    std::lock_guard lock(mutex_);
    Worker& found = worker(label, ordinal);
    if (!found.device) found.device = std::make_shared<DeviceState>();
    return found.device;
}

void StatusStore::sample(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // Relaxed order is enough: the count is the only thing read, and no other data is published
    // through it.
    for (Worker& worker : workers_) worker.history.add(now, worker.counter->load(std::memory_order_relaxed));
}

StatusSnapshot StatusStore::snapshot(Clock::time_point now) const {
    using namespace std::chrono_literals;
    std::lock_guard lock(mutex_);
    StatusSnapshot out;
    out.version = version_;
    out.uptime = std::chrono::duration_cast<std::chrono::seconds>(age(started_, now));

    out.pool = pool_;
    out.pool.since_connected = age(connected_at_, now);
    out.pool.since_last_job = age(last_job_, now);
    out.pool.since_last_message = age(last_message_, now);
    out.pool.since_any_job = age(last_job_of_any_, now);

    out.workers.reserve(workers_.size());
    for (const Worker& worker : workers_) {
        WorkerStatus status;
        status.label = worker.label;
        status.hashes = worker.counter->load(std::memory_order_relaxed);
        status.hashrate_10s = worker.history.rate(10s);
        status.hashrate_60s = worker.history.rate(60s);
        status.hashrate_15m = worker.history.rate(15min);
        status.since_last_hash = age(worker.history.last_growth(), now);
        if (worker.device) {
            status.self_check = worker.device->self_check.load(std::memory_order_relaxed);
            status.hardware_errors = worker.device->hardware_errors.load(std::memory_order_relaxed);
            status.shares_beyond_buffer = worker.device->shares_beyond_buffer.load(std::memory_order_relaxed);
        }
        out.hashrate_10s += status.hashrate_10s;
        out.hashrate_60s += status.hashrate_60s;
        out.hashrate_15m += status.hashrate_15m;
        out.workers.push_back(std::move(status));
    }
    out.shares = shares_;
    out.latency = latency_;
    return out;
}

HistorySnapshot StatusStore::history(Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    HistorySnapshot out;
    out.uptime = std::chrono::duration_cast<std::chrono::seconds>(age(started_, now));
    out.workers.reserve(workers_.size());
    for (const Worker& worker : workers_) {
        WorkerHistory history{worker.label, {}};
        for (const HashHistory::Bucket& bucket :
             worker.history.buckets(started_, out.interval, kHistoryIntervals, now)) {
            history.points.push_back(
                RatePoint{std::chrono::duration_cast<std::chrono::seconds>(bucket.end - started_), bucket.rate});
        }
        out.workers.push_back(std::move(history));
    }
    return out;
}

}  // namespace zelvo::status
