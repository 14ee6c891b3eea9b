#include <windows.h>

#include <cstdio>

#include "app/console.hpp"
#include "common/windows_text.hpp"

namespace zelvo::app {

void protect_console() {
    constexpr DWORD kQuickEdit = 0x0040;      // ENABLE_QUICK_EDIT_MODE
    constexpr DWORD kExtendedFlags = 0x0080;  // ENABLE_EXTENDED_FLAGS: makes the quick-edit change take effect
    // A missing handle (no console at all) is reported like a failed mode call.
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    const bool ok = input != INVALID_HANDLE_VALUE && input != nullptr && ::GetConsoleMode(input, &mode) &&
                    ::SetConsoleMode(input, (mode & ~kQuickEdit) | kExtendedFlags);
    if (ok) return;
    DWORD code = ::GetLastError();
    if (code == 0) code = ERROR_INVALID_HANDLE;
    const std::string line = console_warning(windows::error_text(code)) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace zelvo::app
