/*
 * Follows a task_handle while its tree is parked, after the tree has ended, when its record serves
 * a second task, and on a thread other than the one that spawned the task.
 */
#include <stdexcept>

#include "runtime_fixture.h"

using namespace runtime_test;

class task_handle_test : public runtime_fixture {};

TEST_F(task_handle_test, cancel_marks_the_whole_tree_once_and_running_follows_the_task) {
  gate parent_door;
  gate door;
  task_view parent;
  task_view child;
  bool child_cancelled = false;
  const task_handle handle = task_options_t{1, 0, false}.spawn([&] {
    parent = this_task();
    task_options_t{}.spawn([&] {
      child = this_task();
      try {
        run_blocking(door.work());
      } catch (const cancel_t&) {
        child_cancelled = true;
      }
    });
    run_blocking(parent_door.work());
  });
  EXPECT_TRUE(handle.running());
  EXPECT_TRUE(handle.cancel());
  // The marks are read before anything more is dispatched, so they are the cancel's own work.
  EXPECT_TRUE(parent.cancelled());
  EXPECT_TRUE(child.cancelled());
  EXPECT_FALSE(handle.cancel()) << "nothing was left to mark";
  parent_door.open();
  release_and_settle(door);
  EXPECT_TRUE(child_cancelled);
  EXPECT_FALSE(handle.running());
  EXPECT_FALSE(handle.cancel());
}

TEST_F(task_handle_test, a_stale_handle_leaves_the_task_that_now_has_its_record_alone) {
  const task_handle stale = task_options_t{1, 0, false}.spawn([] {});
  EXPECT_FALSE(stale.running()) << "its task ended within spawn";
  const parked_root reused{1, 0};
  const task_handle& fresh = reused.handle();
  // Without this reuse the stale handle would not be put to the test, so the checks below would
  // prove nothing.
  ASSERT_EQ(records_made(), 1u) << "the second task took the first one's record";
  EXPECT_FALSE(stale.running());
  EXPECT_FALSE(stale.cancel());
  EXPECT_FALSE(reused.view().cancelled());
  EXPECT_TRUE(fresh.running());
  EXPECT_FALSE(task_handle{}.running());
  EXPECT_FALSE(task_handle{}.cancel());
}

TEST_F(task_handle_test, cancel_off_the_ui_thread_is_refused) {
  const parked_root task{1, 0};
  bool refused = false;
  // The exception is caught inside the thread, because one that left it would end the process; the
  // join makes `refused` readable here.
  std::thread([&] {
    try {
      task.handle().cancel();
    } catch (const std::logic_error&) {
      refused = true;
    }
  }).join();
  EXPECT_TRUE(refused);
  EXPECT_FALSE(task.view().cancelled());
}
