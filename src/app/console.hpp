// Console protection: on a Windows console, quick-edit mode lets a mouse selection
// hold up the console's output and with it every thread that logs. The miner turns
// it off at start-up. Other systems have no such mode; there it does nothing.
//
// protect_console has one file per platform (console_windows.cpp,
// console_posix.cpp); the warning text is shared (console.cpp).
#pragma once

#include <string>
#include <string_view>

namespace zelvo::app {

// Turns quick-edit off for standard input. A failure is reported on stderr and
// is never fatal.
void protect_console();

// The warning printed when the console mode cannot be read or written;
// `system_error` is the system's text for the failure with its code
// ("The handle is invalid. (os error 6)").
std::string console_warning(std::string_view system_error);

}  // namespace zelvo::app
