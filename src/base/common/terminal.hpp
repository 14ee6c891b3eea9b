// What the error stream, where log lines and progress go, is attached to.
#pragma once

namespace zelvo {

// True when stderr is a terminal that understands ANSI colour sequences. On a
// Windows console that means one whose virtual-terminal processing could be
// turned on here; older consoles would print the sequences as text.
bool stderr_shows_colour();

// True when stderr is a terminal at all: progress bars that redraw their line
// with a carriage return are drawn only there (they need no colour sequences).
bool stderr_is_terminal() noexcept;

// True when stderr is the stream systemd's journal reads for this service: it
// names that stream in JOURNAL_STREAM ("device:inode"). Lines there may start with
// a syslog priority ("<4>") that the journal keeps as the line's level.
bool stderr_is_journal() noexcept;

}  // namespace zelvo
