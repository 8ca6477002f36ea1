// What the handlers of the signals that end, stop and continue the run
// (interrupt_posix.cc) ask of the POSIX console, which gives them at
// console_open. Each is async-signal-safe.
#pragma once

struct TerminalHooks {
  // The run ends by a signal: the key terminal gets back the mode the
  // question changed, and a terminal that was written in colour its own
  // colours.
  void (*give_back)() = nullptr;
  // The process is about to stop (Ctrl-Z): while a key is being read, the
  // key terminal gets its mode back, and its colours.
  void (*before_stop)() = nullptr;
  // The process goes on (`fg`): a key that is being read is read in the
  // question's mode again, in the question's colours.
  void (*after_continue)() = nullptr;
};

// Until then, or without a console, the handlers leave the terminal alone.
void interrupt_terminal_hooks(const TerminalHooks& hooks);
