/*
 * Both answers come from isatty on stderr's descriptor; any terminal counts as showing colour.
 */
#include "common/terminal.hpp"

#include <unistd.h>

namespace zelvo {

bool stderr_shows_colour() { return ::isatty(STDERR_FILENO) != 0; }

bool stderr_is_terminal() noexcept { return ::isatty(STDERR_FILENO) != 0; }

}  // namespace zelvo
