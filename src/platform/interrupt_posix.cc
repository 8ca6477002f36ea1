#include "platform/interrupt.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <initializer_list>

#include "platform/last_bytes_posix.h"
#include "platform/terminal_hooks_posix.h"
#include "platform/workers.h"

namespace {

volatile sig_atomic_t break_pending = 0;
TerminalHooks terminal;
BreakHandler break_handler = nullptr;
bool in_break_handler = false;
bool first_arm_done = false;
// A SIGINT ignored by whoever started the program (a background job of a
// shell script) is not meant for it: the key is never armed then.
bool sigint_ignored_at_start = false;

extern "C" void record_break(int) { break_pending = 1; }

bool ignored_at_start(int sig) {
  struct sigaction now {};
  return sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

bool set_sigint_action(void (*action)(int)) {
  struct sigaction sa {};
  sa.sa_handler = action;
  sigemptyset(&sa.sa_mask);
  // Blocking reads and writes carry on after the press; the press is acted
  // on at the next safe point.
  sa.sa_flags = SA_RESTART;
  return sigaction(SIGINT, &sa, nullptr) == 0;
}

void set_action(int sig, void (*action)(int), std::initializer_list<int> also_blocked) {
  struct sigaction sa {};
  sa.sa_handler = action;
  sigemptyset(&sa.sa_mask);
  for (int other : also_blocked) sigaddset(&sa.sa_mask, other);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

// Delivers `sig` once more with its default action: the process ends (or
// stops) by it, as the one who sent it expects.
void raise_default(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
}

// SIGTERM, SIGHUP, SIGQUIT: the run ends at once, but the terminal is given
// back first, and the last bytes for a pipe are written.
extern "C" void end_by_signal(int sig) {
  if (terminal.give_back) terminal.give_back();
  last_bytes_at_signal();
  raise_default(sig);
  _exit(128 + sig);  // only if the signal could not end the process
}

// SIGTSTP (Ctrl-Z): the question's terminal mode is given back before the
// process stops, and taken again when it goes on.
extern "C" void stop_by_signal(int sig) {
  const int saved_errno = errno;
  if (terminal.before_stop) terminal.before_stop();
  raise_default(sig);
  // Here after `fg`, or at once where the stop was not allowed (a process
  // group with no shell to continue it).
  set_action(sig, stop_by_signal, {SIGCONT, SIGTERM, SIGHUP, SIGQUIT, SIGINT});
  if (terminal.after_continue) terminal.after_continue();
  errno = saved_errno;
}

// SIGCONT, also after a SIGSTOP, which no handler sees.
extern "C" void continued(int) {
  const int saved_errno = errno;
  if (terminal.after_continue) terminal.after_continue();
  errno = saved_errno;
}

// Signals that someone ignored for us (nohup's SIGHUP) stay ignored.
void install_terminal_signals() {
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    // No other handler runs meanwhile; SIGTTOU blocked lets the terminal's
    // mode be set back even from the background.
    if (!ignored_at_start(sig))
      set_action(sig, end_by_signal, {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGTTOU});
  }
  if (!ignored_at_start(SIGTSTP))
    set_action(SIGTSTP, stop_by_signal, {SIGCONT, SIGTERM, SIGHUP, SIGQUIT, SIGINT});
  if (!ignored_at_start(SIGCONT))
    set_action(SIGCONT, continued, {SIGTSTP, SIGTERM, SIGHUP, SIGQUIT, SIGINT});
}

}  // namespace

void interrupt_terminal_hooks(const TerminalHooks& hooks) { terminal = hooks; }

bool interrupt_arm(BreakHandler handler) {
  break_handler = handler;
  if (!first_arm_done) {
    first_arm_done = true;
    sigint_ignored_at_start = ignored_at_start(SIGINT);
    install_terminal_signals();
  }
  if (sigint_ignored_at_start) return true;
  return set_sigint_action(record_break);
}

void interrupt_ignore() { set_sigint_action(SIG_IGN); }

void interrupt_poll() {
  // The question is asked on the program's own thread only.
  if (on_worker_thread()) return;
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
