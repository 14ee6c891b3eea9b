// Whether the error stream, where log lines go, shows colours.
#pragma once

namespace zelvo {

// True when stderr is a terminal that understands ANSI colour sequences. On a
// Windows console that means one whose virtual-terminal processing could be
// turned on here; older consoles would print the sequences as text.
bool stderr_shows_colour();

}  // namespace zelvo
