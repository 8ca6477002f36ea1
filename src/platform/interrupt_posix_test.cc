#include "platform/interrupt.h"

#include <signal.h>

#include <gtest/gtest.h>

namespace {

int handler_runs = 0;

// Like the real handler, it reaches a safe point of its own (its question
// goes to the console) while a second press arrives.
void count_and_press_again() {
  ++handler_runs;
  if (handler_runs == 1) {
    raise(SIGINT);
    interrupt_poll();
  }
}

TEST(Interrupt, PressRunsHandlerOnlyAtSafePointsAndNeverNested) {
  handler_runs = 0;
  ASSERT_TRUE(interrupt_arm(count_and_press_again));
  interrupt_poll();
  EXPECT_EQ(handler_runs, 0);  // no press yet

  raise(SIGINT);
  EXPECT_EQ(handler_runs, 0);  // the signal only records the press
  interrupt_poll();
  EXPECT_EQ(handler_runs, 1);  // the press during the handler waited...
  interrupt_poll();
  EXPECT_EQ(handler_runs, 2);  // ...for the next safe point
  interrupt_poll();
  EXPECT_EQ(handler_runs, 2);

  interrupt_ignore();
  raise(SIGINT);  // would end the test run if not ignored
  interrupt_poll();
  EXPECT_EQ(handler_runs, 2);

  signal(SIGINT, SIG_DFL);
}

}  // namespace
