// Which pool the connection loop mines on, and when it moves: after `retries`
// failed attempts in a row on one pool (a connection that failed, or a session
// that ended before its first job) to the next pool, wrapping around; back to the
// primary (the first pool) when a probe of it succeeds. Rules only: no clock, no
// I/O. With one pool it never moves.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "net/pool_address.hpp"

namespace zelvo::app {

struct PoolSwitch {
    std::size_t from = 0;
    std::size_t to = 0;
    unsigned failures = 0;  // failed attempts on `from`; 0 for the return to the primary

    friend bool operator==(const PoolSwitch&, const PoolSwitch&) = default;
};

class PoolScheduler {
public:
    // `retries` below 1 counts as 1.
    PoolScheduler(std::size_t pool_count, unsigned retries);

    std::size_t current() const noexcept { return current_; }
    bool on_backup() const noexcept { return current_ != 0; }

    // How the attempt on current() ended; the move, if the loop moves on.
    std::optional<PoolSwitch> attempt_ended(bool got_job);

    // The primary answered a probe: the loop goes back to it.
    PoolSwitch return_to_primary();

private:
    std::size_t pool_count_;
    unsigned retries_;
    std::size_t current_ = 0;
    unsigned failures_ = 0;
};

// "Switching to pool 2 of 3: b:5555 (3 failed attempts on a:5555)", or for the
// return "Switching to pool 1 of 3: a:5555 (the primary pool answers again)".
std::string switch_text(const PoolSwitch& move, const std::vector<net::PoolAddress>& pools);

}  // namespace zelvo::app
