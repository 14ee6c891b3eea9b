#include "app/stop_summary.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "miner/hashrate_reporter.hpp"

namespace zelvo::app {

std::string duration_text(std::chrono::seconds duration) {
    const auto total = duration.count() < 0 ? 0 : duration.count();
    const auto hours = total / 3600, minutes = total / 60 % 60, seconds = total % 60;
    if (hours > 0) return fmt::format("{} h {:02} min {:02} s", hours, minutes, seconds);
    if (minutes > 0) return fmt::format("{} min {:02} s", minutes, seconds);
    return fmt::format("{} s", seconds);
}

std::vector<std::string> stop_summary(const status::StatusSnapshot& snapshot) {
    std::uint64_t hashes = 0;
    for (const auto& worker : snapshot.workers) hashes += worker.hashes;
    const auto seconds = snapshot.uptime.count();
    const double average = seconds > 0 ? static_cast<double>(hashes) / static_cast<double>(seconds) : 0.0;
    const status::ShareTotals& s = snapshot.shares;
    return {
        fmt::format("Ran for {}: {} hashes, {} on average", duration_text(snapshot.uptime), hashes,
                    miner::format_rate(average)),
        fmt::format("Shares: found {}, accepted {}, stale {}, duplicate {}, low difficulty {}, rejected {}, lost {}",
                    s.found, s.accepted, s.stale, s.duplicate, s.low_difficulty, s.rejected, s.lost),
    };
}

}  // namespace zelvo::app
