/*
 * Ignores SIGXFSZ at start; at exit flushes both outputs before _Exit, which runs no destructors.
 */
#include "platform/process.h"

#include <signal.h>

#include <cstdlib>

#include "platform/console.h"
#include "platform/gathered_lines_posix.h"

void process_begin() { signal(SIGXFSZ, SIG_IGN); }

void process_exit(int status) {
  console_flush();
  gathered_write_out();
  std::_Exit(status & 0xFF);
}
