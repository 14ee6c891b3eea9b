// Whether the error stream is a terminal: progress bars that redraw their line
// are drawn only there. One small function per platform (terminal_posix.cpp).
#pragma once

namespace zelvo {

bool stderr_is_terminal() noexcept;

}  // namespace zelvo
