/*
 * Cancels a spawn that is still waiting for admission, through the handle written to handle_out,
 * and checks that spawn then returns with the body never run.
 */
#include <string>

#include "runtime_fixture.h"

using namespace runtime_test;

class early_handle_test : public runtime_fixture {};

TEST_F(early_handle_test, a_cancel_through_the_early_handle_admits_the_waiting_task_unrun) {
  gate door;
  hold_group_1_at_priority(door, 0);
  task_handle waiting;
  bool ran = false;
  bool cancelled_while_waiting = false;
  // Posted before the spawn, because spawn returns only when its wait is over; the call runs
  // during that wait, with `waiting` already filled.
  post_call([&] {
    EXPECT_TRUE(waiting.running()) << "the handle is the waiting task's";
    cancelled_while_waiting = waiting.cancel();
  });
  task_options_t options{2, 0, false};
  options.handle_out = &waiting;
  const task_handle returned = options.spawn([&] { ran = true; });
  EXPECT_TRUE(cancelled_while_waiting);
  EXPECT_FALSE(ran) << "a task marked while it waits never runs its body";
  EXPECT_FALSE(waiting.running());
  EXPECT_FALSE(returned.running());
  release_and_settle(door);
}
