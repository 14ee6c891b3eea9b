// The failover rule: which pool the loop mines on after each attempt, and the
// log line of every move.
#include <gtest/gtest.h>

#include "app/pool_scheduler.hpp"

namespace zelvo::app {
namespace {

// An attempt: 'f' failed (no job), 'j' got a job, 'p' the primary answered a probe.
struct Case {
    const char* name;
    std::size_t pools;
    unsigned retries;
    // One letter for each attempt, so its length must equal that of the list of pools below.
    std::string attempts;
    std::vector<std::size_t> current;  // the pool after each attempt
    // Each is {from, to, failed attempts}, with pools counted from 0. A return to the primary has
    // 0 failures.
    std::vector<PoolSwitch> moves;     // every move, in order
};

TEST(PoolScheduler, SwitchingRule) {
    // With 3 pools and 2 retries, the second failure moves to pool 1, the fourth to pool 2, and
    // the sixth wraps around to pool 0. In "ffpf" the last failure does not move, because the
    // return to the primary started a new count.
    const Case cases[] = {
        {"one pool never moves", 1, 3, "fffffj", {0, 0, 0, 0, 0, 0}, {}},
        {"moves after the retries, wrapping around", 3, 2, "ffffff", {0, 1, 1, 2, 2, 0},
         {{0, 1, 2}, {1, 2, 2}, {2, 0, 2}}},
        {"a job resets the count", 2, 2, "fjfjff", {0, 0, 0, 0, 0, 1}, {{0, 1, 2}}},
        {"one retry moves at once", 2, 1, "fff", {1, 0, 1}, {{0, 1, 1}, {1, 0, 1}, {0, 1, 1}}},
        {"a backup that mines stays", 2, 1, "fjjj", {1, 1, 1, 1}, {{0, 1, 1}}},
        {"back to the primary, with a fresh count", 3, 2, "ffpf", {0, 1, 0, 0}, {{0, 1, 2}, {1, 0, 0}}},
        {"zero retries count as one", 2, 0, "f", {1}, {{0, 1, 1}}},
    };
    for (const auto& c : cases) {
        PoolScheduler scheduler(c.pools, c.retries);
        std::vector<std::size_t> current;
        std::vector<PoolSwitch> moves;
        for (const char attempt : c.attempts) {
            // A probe's answer moves back without conditions and always yields a move; the end of
            // an attempt yields one just when the retries are used up.
            if (attempt == 'p') {
                moves.push_back(scheduler.return_to_primary());
            } else if (auto move = scheduler.attempt_ended(attempt == 'j')) {
                moves.push_back(*move);
            }
            current.push_back(scheduler.current());
            // Checked after each step, so the flag cannot lag behind the current pool.
            EXPECT_EQ(scheduler.on_backup(), scheduler.current() != 0) << c.name;
        }
        EXPECT_EQ(current, c.current) << c.name;
        EXPECT_EQ(moves, c.moves) << c.name;
    }
}

TEST(PoolScheduler, SwitchText) {
    const std::vector<net::PoolAddress> pools = {net::parse_pool_address("a.example").value(),
                                                 net::parse_pool_address("stratum+ssl://b.example:3334").value(),
                                                 net::parse_pool_address("[::1]:5556").value()};
    // The text counts pools from 1, so index 1 reads "pool 2 of 3". An address without a port is
    // shown with 5555.
    EXPECT_EQ(switch_text({0, 1, 3}, pools),
              "Switching to pool 2 of 3: stratum+ssl://b.example:3334 (3 failed attempts on a.example:5555)");
    EXPECT_EQ(switch_text({2, 0, 1}, pools), "Switching to pool 1 of 3: a.example:5555 (1 failed attempt on [::1]:5556)");
    // A count of 0 selects the other wording, since no failure caused this move.
    EXPECT_EQ(switch_text({1, 0, 0}, pools), "Switching to pool 1 of 3: a.example:5555 (the primary pool answers again)");
}

}  // namespace
}  // namespace zelvo::app
