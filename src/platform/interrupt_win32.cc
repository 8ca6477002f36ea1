#include "platform/interrupt.h"
#include "platform/workers.h"

#include <windows.h>

namespace {

// The console calls the control handler on a thread of its own: it only
// records the press, and the program's thread acts on it at a safe point.
volatile LONG break_pending = 0;
volatile LONG break_armed = 0;
BreakHandler break_handler = nullptr;
bool in_break_handler = false;
bool handler_installed = false;

// Set while a cut waits for its times: a closing console then waits for
// the release (the system allows a handler a few seconds).
volatile LONG held = 0;
HANDLE released = nullptr;

BOOL WINAPI record_break(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    if (InterlockedCompareExchange(&held, 0, 0) != 0 && released != nullptr)
      WaitForSingleObject(released, 4000);
    return FALSE;
  }
  // Ctrl-C and Ctrl-Break alike; while ignored, a press is swallowed.
  if (InterlockedCompareExchange(&break_armed, 0, 0) != 0) InterlockedExchange(&break_pending, 1);
  return TRUE;
}

}  // namespace

bool interrupt_arm(BreakHandler handler) {
  break_handler = handler;
  if (!handler_installed) {
    if (!SetConsoleCtrlHandler(record_break, TRUE)) return false;
    handler_installed = true;
  }
  InterlockedExchange(&break_armed, 1);
  return true;
}

void interrupt_ignore() {
  InterlockedExchange(&break_armed, 0);
  InterlockedExchange(&break_pending, 0);
}

void interrupt_poll() {
  // The question is asked on the program's own thread only.
  if (on_worker_thread()) return;
  // The handler asks its question on the console, whose writes poll again:
  // those nested polls leave a new press pending for after the handler.
  if (in_break_handler || break_handler == nullptr) return;
  if (InterlockedExchange(&break_pending, 0) == 0) return;
  in_break_handler = true;
  break_handler();
  in_break_handler = false;
}

void interrupt_hold() {
  if (released == nullptr) released = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (released != nullptr) ResetEvent(released);
  InterlockedExchange(&held, 1);
}

void interrupt_release() {
  InterlockedExchange(&held, 0);
  if (released != nullptr) SetEvent(released);
}
