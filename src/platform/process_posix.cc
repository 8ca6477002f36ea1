#include "platform/process.h"

#include <cstdlib>

#include "platform/console.h"

void process_exit(int status) {
  console_flush();
  std::_Exit(status & 0xFF);
}
