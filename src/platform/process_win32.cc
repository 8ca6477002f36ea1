#include "platform/process.h"

#include <windows.h>

#include "platform/console.h"

void process_begin() {}

void process_exit(int status) {
  console_flush();
  // A batch file's ERRORLEVEL sees the whole code: keep it to the low 8 bits
  // there too.
  const UINT code = static_cast<UINT>(status & 0xFF);
  // Nothing is left to shut down (the console is flushed, the log has no
  // buffer), so the process simply ends. ExitProcess would also tear the
  // process down, and under Wine that can race the thread a Ctrl-C's handler
  // ran on and end the process killed instead of with its status.
  TerminateProcess(GetCurrentProcess(), code);
  ExitProcess(code);  // only if the above was refused
}
