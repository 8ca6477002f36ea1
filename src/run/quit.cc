#include "run/quit.h"

#include <cstdlib>
#include <new>

#include "gif/exit_status.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "platform/workers.h"
#include "report/console_rules.h"

void quit(int status) {
  restore_attr();
  process_exit(status);
}

void on_break() {
  interrupt_ignore();
  console_ask_begin();
  for (;;) {
    set_attr(attr::yellow);
    console_text("\r\nReally Quit (y/n)? ");
    int key = console_read_key_echo();
    if (key == 'n' || key == 'N') {
      console_text("\r\n");
      console_ask_end();
      interrupt_arm(on_break);
      return;
    }
    // With no way to ask (input has ended) the answer counts as yes, so a
    // run without a terminal ends instead of asking forever.
    if (key == 'y' || key == 'Y' || key < 0) {
      console_text("\r\n");
      console_ask_end();
      quit(exit_status::cannot_open);
    }
  }
}

namespace {

// Given back when memory runs out, so that the report of it finds room for
// the little it needs.
void* memory_reserve = nullptr;

void on_out_of_memory() {
  // A worker gives up what it was checking, which the program's own thread
  // then checks at its turn: the report and the end are that thread's.
  if (on_worker_thread()) throw std::bad_alloc();
  static bool reporting = false;
  if (reporting) process_exit(exit_status::cannot_open);
  reporting = true;
  std::free(memory_reserve);
  memory_reserve = nullptr;
  report_failure("\r\nERROR! Out of memory!\r\n");
  quit(exit_status::cannot_open);
}

}  // namespace

void arm_out_of_memory() {
  memory_reserve = std::malloc(64 * 1024);
  std::set_new_handler(on_out_of_memory);
}
