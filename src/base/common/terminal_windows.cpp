#include "common/terminal.hpp"

#include <windows.h>

namespace zelvo {

namespace {

// The error stream's console handle and mode; false when it is no console
// (a file, a pipe, or a terminal emulator that talks through pipes).
bool stderr_console(HANDLE& handle, DWORD& mode) {
    handle = ::GetStdHandle(STD_ERROR_HANDLE);
    mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

bool stderr_shows_colour() {
    HANDLE error = nullptr;
    DWORD mode = 0;
    if (!stderr_console(error, mode)) return false;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
    return ::SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool stderr_is_terminal() noexcept {
    HANDLE error = nullptr;
    DWORD mode = 0;
    return stderr_console(error, mode);
}

// No journal on Windows.
bool stderr_is_journal() noexcept { return false; }

}  // namespace zelvo
