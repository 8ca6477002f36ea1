#include <sched.h>

#include "platform/workers.h"

unsigned processors_available() {
  // The processors the process may run on (taskset, a container's CPU set),
  // not every one the machine has.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}
