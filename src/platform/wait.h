// The one hook the platform offers: where the program is about to wait, a
// writer that holds output back for a reader (the results lines gathered
// for a pipe) is told first, so that the reader never waits on the
// program's waits. POSIX: called before a read of a list that waits and
// while a results FIFO waits for its reader, before the interrupt
// question's key, before a file's read (which may be a long one) and at
// process_exit. Windows: never (nothing is held back there).
#pragma once

enum class Wait {
  input,  // a list's names or a FIFO's reader: also a safe point for the interrupt key
  key,    // the interrupt question's key
  read,   // a file's read, which may be a long one or a short one
  end,    // the process ends
};

using WaitHook = void (*)(void* context, Wait wait);

// Makes `hook` (nullptr: none) the one called before each wait, with
// `context`.
void wait_hook_set(WaitHook hook, void* context);

// For the platform's services: the program is about to wait. Calls the
// hook, and for Wait::input then interrupt_poll.
void before_wait(Wait wait);
