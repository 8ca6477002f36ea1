#include "platform/process.h"

#include <signal.h>

#include <cstdlib>

#include "platform/console.h"

void process_begin() { signal(SIGXFSZ, SIG_IGN); }

void process_exit(int status) {
  console_flush();
  std::_Exit(status & 0xFF);
}
