#include "platform/interrupt.h"

#include <signal.h>

#include <initializer_list>

namespace {

volatile sig_atomic_t break_pending = 0;
BreakHandler break_handler = nullptr;
bool in_break_handler = false;

extern "C" void record_break(int) { break_pending = 1; }

bool set_sigint_action(void (*action)(int)) {
  struct sigaction sa {};
  sa.sa_handler = action;
  sigemptyset(&sa.sa_mask);
  // Blocking reads and writes carry on after the press; the press is acted
  // on at the next safe point.
  sa.sa_flags = SA_RESTART;
  return sigaction(SIGINT, &sa, nullptr) == 0;
}

}  // namespace

bool interrupt_arm(BreakHandler handler) {
  break_handler = handler;
  return set_sigint_action(record_break);
}

void interrupt_ignore() { set_sigint_action(SIG_IGN); }

void interrupt_poll() {
  // The handler asks its question on the console, whose writes poll again:
  // those nested polls leave a new press pending for after the handler.
  if (!break_pending || in_break_handler || break_handler == nullptr) return;
  break_pending = 0;
  in_break_handler = true;
  break_handler();
  in_break_handler = false;
}

namespace {
sigset_t mask_before_hold;
}  // namespace

void interrupt_hold() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, sig);
  sigprocmask(SIG_BLOCK, &held, &mask_before_hold);
}

void interrupt_release() { sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr); }
