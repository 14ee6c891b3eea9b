// Where a thread runs and how eagerly, through this platform's own calls (under
// Wine in the Windows build): the processors the process may use, a thread pinned
// to one of them and lowered in priority, and a refusal that gives the system's
// reason.
#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "common/cpu_placement.hpp"

namespace zelvo {
namespace {

TEST(CpuPlacement, AThreadIsPinnedAndLoweredAndARefusalSaysWhy) {
    const std::vector<unsigned> usable = usable_processors();
    ASSERT_FALSE(usable.empty());
    EXPECT_TRUE(std::is_sorted(usable.begin(), usable.end()));
    // A thread of its own: what it is given ends with it.
    std::thread([&usable] {
        EXPECT_TRUE(pin_thread(usable.back()).ok());
        EXPECT_TRUE(set_thread_priority(CpuPriority::normal).ok());
        EXPECT_TRUE(set_thread_priority(CpuPriority::low).ok());
        EXPECT_TRUE(set_thread_priority(CpuPriority::idle).ok());
        const Result<void> refused = pin_thread(100000);
        ASSERT_FALSE(refused.ok()) << "no system has that processor";
        EXPECT_FALSE(refused.error().display().empty());
    }).join();
}

}  // namespace
}  // namespace zelvo
