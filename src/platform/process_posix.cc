#include "platform/process.h"

#include <signal.h>

#include <cstdlib>

#include "platform/console.h"
#include "platform/wait.h"

void process_begin() { signal(SIGXFSZ, SIG_IGN); }

void process_exit(int status) {
  console_flush();
  before_wait(Wait::end);
  std::_Exit(status & 0xFF);
}
