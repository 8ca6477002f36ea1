// What the signal handlers of interrupt_posix.cc ask of the POSIX console.
// Each is async-signal-safe.
#pragma once

// The run ends by a signal: the key terminal gets back the mode the
// question changed, and a terminal that was written in colour its own
// colours.
void console_give_back_terminal();

// The process is about to stop (Ctrl-Z): while a key is being read, the key
// terminal gets its mode back, and its colours.
void console_before_stop();

// The process goes on (`fg`): a key that is being read is read in the
// question's mode again, in the question's colours.
void console_after_continue();
