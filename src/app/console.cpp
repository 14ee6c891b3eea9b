#include "app/console.hpp"

#include <cstdio>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace zelvo::app {

std::string console_warning(const std::error_code& error) {
    return "WARNING: Failed to protect console (" + error.message() + " (os error " + std::to_string(error.value()) +
           ")). Any selection in console will freeze the miner.";
}

#ifdef _WIN32

void protect_console() {
    constexpr DWORD kQuickEdit = 0x0040;      // ENABLE_QUICK_EDIT_MODE
    constexpr DWORD kExtendedFlags = 0x0080;  // ENABLE_EXTENDED_FLAGS: makes the quick-edit change take effect
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    bool ok = input != INVALID_HANDLE_VALUE && input != nullptr && ::GetConsoleMode(input, &mode) &&
              ::SetConsoleMode(input, (mode & ~kQuickEdit) | kExtendedFlags);
    if (!ok) {
        const std::error_code error(static_cast<int>(::GetLastError()), std::system_category());
        const std::string line = console_warning(error) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
}

#else

void protect_console() {}

#endif

}  // namespace zelvo::app
