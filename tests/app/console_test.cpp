// The console-protection warning, whose text users search for.
#include <gtest/gtest.h>

#include "app/console.hpp"

namespace zelvo::app {
namespace {

TEST(ConsoleProtection, WarningNamesTheSystemError) {
    const std::error_code invalid_handle(6, std::system_category());
    EXPECT_EQ(console_warning(invalid_handle),
              "WARNING: Failed to protect console (" + invalid_handle.message() +
                  " (os error 6)). Any selection in console will freeze the miner.");
}

}  // namespace
}  // namespace zelvo::app
