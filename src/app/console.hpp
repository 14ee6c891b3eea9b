// Console protection: on a Windows console, quick-edit mode lets a mouse selection
// hold up the console's output and with it every thread that logs. The miner turns
// it off at start-up. Other systems have no such mode; there it does nothing.
#pragma once

#include <string>
#include <system_error>

namespace zelvo::app {

// Turns quick-edit off for standard input. A failure is reported on stderr and
// is never fatal.
void protect_console();

// The warning printed when the console mode cannot be read or written.
std::string console_warning(const std::error_code& error);

}  // namespace zelvo::app
