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
        EXPECT_EQ(pin_thread(usable.back()), std::nullopt);
        EXPECT_EQ(set_thread_priority(CpuPriority::normal), std::nullopt);
        EXPECT_EQ(set_thread_priority(CpuPriority::low), std::nullopt);
        EXPECT_EQ(set_thread_priority(CpuPriority::idle), std::nullopt);
        const std::optional<std::string> refused = pin_thread(100000);
        ASSERT_TRUE(refused) << "no system has that processor";
        EXPECT_FALSE(refused->empty());
    }).join();
}

}  // namespace
}  // namespace zelvo
