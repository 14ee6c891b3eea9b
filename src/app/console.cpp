/*
 * Puts the system's error text into the console warning; printing it is the caller's part.
 */
#include "app/console.hpp"

namespace zelvo::app {

std::string console_warning(std::string_view system_error) {
    return "WARNING: Failed to protect console (" + std::string(system_error) +
           "). Any selection in console will freeze the miner.";
}

}  // namespace zelvo::app
