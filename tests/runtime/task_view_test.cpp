/*
 * Tests the read-only view a task gets of itself. look_at_self copies the view's answers into a
 * plain struct at one moment, on whatever thread or fiber calls it, and the test compares the
 * copies after the tasks have ended.
 */
#include "runtime_fixture.h"

using namespace runtime_test;

namespace {

// What a task sees of itself through the public face, read at one moment.
struct seen_view {
  bool present = false;
  std::int32_t tree = 0;
  std::uint32_t groups = 0;
  std::int32_t priority = 0;
  bool synchronous = false;
  bool cancelled = false;
  bool joined = false;
  // Starts as true, so a copy that was never filled in fails the check that a running task is not
  // finished.
  bool finished = true;
};

seen_view look_at_self() {
  const task_view self = this_task();
  if (!self) return {};
  // Filled by position: the order must match the members above, since two swapped bools would
  // still compile.
  return {true,           self.tree(),      self.groups(), self.priority(),
          self.synchronous(), self.cancelled(), self.joined(), self.finished()};
}

}  // namespace

class task_view_test : public runtime_fixture {};

TEST_F(task_view_test, the_running_task_sees_its_own_tree_groups_and_priority) {
  seen_view root;
  seen_view child;
  seen_view root_after_join;
  spawn_root(3, -2, [&] {
    root = look_at_self();
    // Asks for groups 8, priority 5 and synchronous, but must see its spawner's 3, -2 and false.
    task_options_t{8, 5, true}.spawn([&] { child = look_at_self(); });
    join();
    root_after_join = look_at_self();
  });
  pump_until_all_ended();
  EXPECT_TRUE(root.present);
  EXPECT_EQ(root.groups, 3u);
  EXPECT_EQ(root.priority, -2);
  EXPECT_FALSE(root.synchronous);
  EXPECT_FALSE(root.cancelled);
  EXPECT_FALSE(root.joined);
  EXPECT_FALSE(root.finished);
  EXPECT_TRUE(child.present);
  EXPECT_EQ(child.tree, root.tree) << "a child is of its spawner's tree";
  EXPECT_EQ(child.groups, 3u);
  EXPECT_EQ(child.priority, -2);
  EXPECT_FALSE(child.synchronous);
  EXPECT_TRUE(root_after_join.joined);
}

TEST_F(task_view_test, off_a_task_fiber_there_is_no_running_task) {
  EXPECT_FALSE(this_task());
  EXPECT_EQ(this_task(), task_view{});
  // Starts as present, so the check passes only if the blocking work really overwrote it.
  seen_view from_a_thread{.present = true};
  spawn_root(1, 0, [&] {
    run_blocking([&] { from_a_thread = look_at_self(); });
  });
  pump_until_all_ended();
  EXPECT_FALSE(from_a_thread.present) << "blocking work runs on no task's fiber";
}

TEST_F(task_view_test, views_of_one_record_are_equal_and_hash_alike) {
  // Both are kept past the task's end, and comparing and hashing them must still work then.
  task_view first;
  task_view again;
  spawn_root(1, 0, [&] {
    first = this_task();
    again = this_task();
  });
  pump_until_all_ended();
  EXPECT_EQ(first, again);
  EXPECT_EQ(std::hash<task_view>{}(first), std::hash<task_view>{}(again));
  EXPECT_NE(first, task_view{});
}
