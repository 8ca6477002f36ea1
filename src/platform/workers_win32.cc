#include <windows.h>

#include "platform/workers.h"

unsigned processors_available() {
  // The processors of the process's affinity mask, not every one the
  // machine has.
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) {
    unsigned n = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1) ++n;
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

// Windows delivers no signals to threads: the console's control handler
// runs on a thread of its own.
void start_without_signals(const std::function<void()>& start) { start(); }
