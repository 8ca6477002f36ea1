#include <sched.h>
#include <signal.h>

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

void start_without_signals(const std::function<void()>& start) {
  // A new thread inherits the mask of the thread that starts it.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  start();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}
