#include "platform/process.h"

#include <windows.h>

#include "platform/console.h"

void process_exit(int status) {
  console_flush();
  // A batch file's ERRORLEVEL sees the whole code: keep it to the low 8 bits
  // there too.
  ExitProcess(static_cast<UINT>(status & 0xFF));
}
