// Where and how eagerly a mining thread runs: its scheduling priority and the
// logical processor it is pinned to. One file per platform: cpu_placement_posix.cpp
// (Linux: SCHED_IDLE, a thread's nice value, pthread_setaffinity_np) and
// cpu_placement_windows.cpp (SetThreadPriority, SetThreadAffinityMask, within the
// first 64 logical processors).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace zelvo {

enum class CpuPriority {
    normal,  // as the process runs: unchanged
    low,     // below normal work (Linux: nice 10; Windows: below normal)
    idle,    // only when nothing else wants the processor (Linux: SCHED_IDLE; Windows: idle)
};

// "normal", "low", "idle".
const char* priority_name(CpuPriority priority);
std::optional<CpuPriority> parse_priority(std::string_view text);

// The logical processors this process may run on, in ascending order.
std::vector<unsigned> usable_processors();

// For the calling thread; the system's reason when it refuses.
Result<void> set_thread_priority(CpuPriority priority);
Result<void> pin_thread(unsigned processor);

}  // namespace zelvo
