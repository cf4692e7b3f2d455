/*
 * Tests the handle that a spawn returns: cancel marks a whole tree and tells whether it marked
 * anything, and running holds until the task ends. Records are reused, so a handle has to tell its
 * own task from a later one in the same record. Tasks are parked where a handle must act on them
 * while they live.
 */
#include <stdexcept>

#include "runtime_fixture.h"

using namespace runtime_test;

class task_handle_test : public runtime_fixture {};

TEST_F(task_handle_test, cancel_marks_the_whole_tree_once_and_running_follows_the_task) {
  gate door;
  task_t* parent = nullptr;
  task_t* child = nullptr;
  bool child_cancelled = false;
  const task_handle handle = task_options_t{1, 0, false}.spawn([&] {
    parent = current_task;
    task_options_t{}.spawn([&] {
      child = current_task;
      try {
        run_blocking(door.work());
      } catch (const cancel_t&) {
        child_cancelled = true;
      }
    });
    park_bare();
  });
  EXPECT_TRUE(handle.running());
  EXPECT_TRUE(handle.cancel());
  EXPECT_TRUE(parent->cancelled);
  EXPECT_TRUE(child->cancelled);
  EXPECT_FALSE(handle.cancel()) << "nothing was left to mark";
  // The parent's body returns here while the child's work still waits at the door; the child meets
  // cancel_t when it is resumed after the release.
  enter_task(parent);
  release_and_settle(door);
  EXPECT_TRUE(child_cancelled);
  EXPECT_FALSE(handle.running());
  EXPECT_FALSE(handle.cancel());
}

TEST_F(task_handle_test, a_stale_handle_leaves_the_task_that_now_has_its_record_alone) {
  const task_handle stale = task_options_t{1, 0, false}.spawn([] {});
  EXPECT_FALSE(stale.running()) << "its task ended within spawn";
  task_t* reused = nullptr;
  const task_handle fresh = task_options_t{1, 0, false}.spawn([&] {
    reused = current_task;
    park_bare();
  });
  ASSERT_EQ(task_registry().size(), 1u) << "the second task took the first one's record";
  EXPECT_FALSE(stale.running());
  EXPECT_FALSE(stale.cancel());
  EXPECT_FALSE(reused->cancelled);
  EXPECT_TRUE(fresh.running());
  // An empty handle names no task and answers false instead of throwing.
  EXPECT_FALSE(task_handle{}.running());
  EXPECT_FALSE(task_handle{}.cancel());
  enter_task(reused);
}

TEST_F(task_handle_test, cancel_off_the_ui_thread_is_refused) {
  const task_handle handle = task_options_t{1, 0, false}.spawn([] { park_bare(); });
  task_t* const task = task_registry().front().get();
  bool refused = false;
  std::thread([&] {
    try {
      // Caught inside the thread, because an exception that leaves a thread's function ends the
      // process.
      handle.cancel();
    } catch (const std::logic_error&) {
      refused = true;
    }
  }).join();
  EXPECT_TRUE(refused);
  EXPECT_FALSE(task->cancelled);
  enter_task(task);
}
