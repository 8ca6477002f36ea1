#include "platform/wait.h"

#include "platform/interrupt.h"
#include "platform/workers.h"

namespace {

WaitHook wait_hook = nullptr;
void* wait_context = nullptr;

}  // namespace

void wait_hook_set(WaitHook hook, void* context) {
  wait_hook = hook;
  wait_context = context;
}

void before_wait(Wait wait) {
  // A worker's read tells nobody: the gathered lines are the program's.
  if (on_worker_thread()) return;
  if (wait_hook != nullptr) wait_hook(wait_context, wait);
  if (wait == Wait::input) interrupt_poll();
}
