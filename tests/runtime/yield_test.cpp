#include <string>
#include <vector>

#include <tideloom/yield.h>

#include "runtime_fixture.h"

using namespace runtime_test;

class yield_test : public runtime_fixture {};

TEST_F(yield_test, a_yield_lets_what_was_queued_before_it_through_and_claims_nothing) {
  journal seen;
  post_call([&] { seen.add("queued before the task"); });
  spawn_root(1, 0, [&] {
    seen.add("step 1");
    post_call([&] { seen.add("queued by the task"); });
    yield();
    seen.add("step 2");
    yield();
    seen.add("step 3");
  });
  // A root of group 1 admitted beside it: a claim by the yielding task would mark it.
  bool neighbour_cancelled = true;
  spawn_root(1, 0, [&] {
    run_blocking([] {});
    neighbour_cancelled = current_task->cancelled;
  });
  pump_until_all_ended();
  EXPECT_EQ(seen.entries, (std::vector<std::string>{"step 1", "queued before the task",
                                                    "queued by the task", "step 2", "step 3"}));
  EXPECT_FALSE(neighbour_cancelled);
}

TEST_F(yield_test, a_mark_stays_pending_across_a_yield_and_off_a_fiber_it_does_nothing) {
  yield();
  std::string seen;
  const task_handle task = task_options_t{0, 0, false}.spawn([&] {
    yield();
    seen = current_task->cancelled ? "still marked" : "not marked";
  });
  EXPECT_TRUE(task.cancel());
  pump_until_all_ended();
  EXPECT_EQ(seen, "still marked");
}
