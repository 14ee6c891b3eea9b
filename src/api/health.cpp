#include "api/health.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zelvo::api {

namespace {

// The cast drops any fraction, so 61.9 s is shown as 61. The limits are compared with the age
// itself, not with this number.
long long seconds_of(status::Age age) { return std::chrono::duration_cast<std::chrono::seconds>(age).count(); }

}  // namespace

Health assess_health(const status::StatusSnapshot& snapshot, std::chrono::seconds pool_time_limit) {
    Health health;
    const status::PoolStatus& pool = snapshot.pool;
    if (!pool.connected) {
        health.problems.push_back("not connected to the pool");
    } else if (const auto& quiet = pool.since_last_job ? pool.since_last_job : pool.since_any_job) {
        // A connection without a job yet counts from the last job of the one before,
        // so that a pool that takes connections and then says nothing, and so is
        // left and connected to again and again, never looks healthy.
        if (*quiet > pool_time_limit) {
            health.problems.push_back(
                fmt::format("no job from the pool for {} s (limit {} s)", seconds_of(*quiet), pool_time_limit.count()));
        }
    } else if (pool.since_connected && *pool.since_connected > pool_time_limit) {
        health.problems.push_back(fmt::format("no job from the pool in the {} s since connecting (limit {} s)",
                                              seconds_of(*pool.since_connected), pool_time_limit.count()));
    }
    for (const status::WorkerStatus& worker : snapshot.workers) {
        if (worker.self_check == status::SelfCheck::failed) {
            // Says why the worker does not hash, in place of the hash-time problems.
            health.problems.push_back(
                fmt::format("worker {} is left out: its kernel computes wrong hashes", worker.label));
        } else if (!worker.since_last_hash) {
            health.problems.push_back(fmt::format("worker {} has not hashed yet", worker.label));
        } else if (*worker.since_last_hash > kWorkerTimeLimit) {
            health.problems.push_back(
                fmt::format("worker {} has not hashed for {} s", worker.label, seconds_of(*worker.since_last_hash)));
        }
    }
    return health;
}

std::string health_json(const Health& health) {
    if (health.healthy()) return nlohmann::ordered_json{{"status", "ok"}}.dump();
    // By default dump() throws on invalid UTF-8, which a worker label could bring in.
    return nlohmann::ordered_json{{"status", "unavailable"}, {"reason", fmt::format("{}", fmt::join(health.problems, "; "))}}
        .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zelvo::api
