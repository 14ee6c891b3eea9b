/*
 * Reports whether stderr is a console that interprets escape sequences, switching that mode on if
 * needed and leaving it on afterwards.
 */
#include "common/terminal.hpp"

#include <windows.h>

namespace zelvo {

bool stderr_shows_colour() {
    HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error == INVALID_HANDLE_VALUE || error == nullptr || !::GetConsoleMode(error, &mode)) return false;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
    return ::SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace zelvo
