// The console-protection warning, whose text users search for.
#include <gtest/gtest.h>

#include "app/console.hpp"

namespace zelvo::app {
namespace {

TEST(ConsoleProtection, WarningNamesTheSystemError) {
    EXPECT_EQ(console_warning("The handle is invalid. (os error 6)"),
              "WARNING: Failed to protect console (The handle is invalid. (os error 6)). Any selection in console "
              "will freeze the miner.");
}

}  // namespace
}  // namespace zelvo::app
