/*
 * Runs task bodies that return, throw, park or exit, and checks what they leave in their record,
 * their chain and the process. A root's body starts during its spawn, and one that does not park
 * has ended when the spawn returns, which is why many expectations follow the spawn directly. A
 * chain member parked in a join resumes once the whole chain has joined or ended, so those tests
 * pump messages before they read results. Bodies report through locals captured by reference,
 * which must stay alive until the tasks have ended.
 */
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "runtime_fixture.h"

using namespace runtime_test;

class fiber_loop_test : public runtime_fixture {};

TEST_F(fiber_loop_test, a_lone_task_that_returns_leaves_a_free_clean_record) {
  task_view task;
  spawn_root(1, 0, [&] { task = this_task(); });
  ASSERT_TRUE(task);
  EXPECT_EQ(records_in_use(), 0u);
  EXPECT_TRUE(task.finished());
  EXPECT_FALSE(task.cancelled());
  EXPECT_FALSE(task.joined()) << "no join was made for a task without a chain";
  EXPECT_EQ(broken_chain_links(), 0u);
  bool other_groups_ran = false;
  // Group 2 differs from group 1, so this spawn would have to wait if a record of group 1 still
  // counted as admitted.
  spawn_root(2, 0, [&] { other_groups_ran = true; });
  EXPECT_TRUE(other_groups_ran) << "the ended task no longer counts as admitted";
}

TEST_F(fiber_loop_test, anything_a_body_throws_cancels_its_whole_chain) {
  const struct {
    const char* name;
    // The empty case fails in the call itself: invoking an empty std::function throws
    // std::bad_function_call.
    std::function<void()> body;
  } throwers[] = {
      {"an int", [] { throw 7; }},
      {"a standard exception", [] { throw std::runtime_error("boom"); }},
      {"a cancel_t", [] { throw cancel_t{}; }},
      {"an empty body", nullptr},
  };
  for (const auto& thrower : throwers) {
    SCOPED_TRACE(thrower.name);
    bool root_saw_its_mark = false;
    spawn_root(1, 0, [&] {
      // The throw comes two levels below the root, so the mark must pass the child to reach it.
      // The root reads its mark with no join in between.
      task_options_t{}.spawn([&] { task_options_t{}.spawn(thrower.body); });
      root_saw_its_mark = this_task().cancelled();
    });
    pump_until_all_ended();
    EXPECT_TRUE(root_saw_its_mark) << "the spawner's side of the chain is marked too";
  }
}

TEST_F(fiber_loop_test, a_task_marked_before_its_run_never_invokes_its_body) {
  gate door;
  hold_group_1_at_priority(door, 0);
  bool body_ran = false;
  // Posted before the spawn because the spawn itself waits behind group 1 and runs queued calls
  // meanwhile. The claim on group 2 marks the waiting task, and a marked task passes admission, so
  // the spawn returns with the body skipped.
  post_call([] { EXPECT_TRUE(preempt(2, 0)); });
  spawn_root(2, 0, [&] { body_ran = true; });
  EXPECT_FALSE(body_ran);
  release_and_settle(door);
}

TEST_F(fiber_loop_test, a_failed_join_at_the_end_still_unlinks_the_task) {
  gate door;
  hold_group_1_at_priority(door, 1);
  task_view child;
  std::size_t linked_after_the_child = 1;
  spawn_root(1, 0, [&] {
    // The join made at the child's end claims at priority 0 and meets the holder's 1, so it is
    // refused.
    task_options_t{}.spawn([&] { child = this_task(); });
    linked_after_the_child = broken_chain_links();
  });
  EXPECT_EQ(linked_after_the_child, 0u) << "the tail left its chain although its join was refused";
  EXPECT_TRUE(child.finished());
  EXPECT_FALSE(child.joined());
  release_and_settle(door);
}

// A holder of group 1 at priority 1 refuses every join, at priority 0, of the tree
// at priority 1, so each member leaves its chain as it ends; their blocking work,
// at priority 1, stands. The chains must keep their shape as members leave.
TEST_F(fiber_loop_test, unlinking_a_member_joins_its_neighbours) {
  const parked_root holder{1, 1};
  gate older_door;
  std::size_t broken_after_middle = 1;
  bool middle_ran = false;
  spawn_root(1, 1, [&] {
    task_options_t{}.spawn([&] { run_blocking(older_door.work()); });
    // A new child is linked right after its spawner, so this one stands between the root and the
    // older child and leaves two neighbours when it ends.
    task_options_t{}.spawn([&] { middle_ran = true; });
    broken_after_middle = broken_chain_links();
  });
  EXPECT_TRUE(middle_ran);
  EXPECT_EQ(broken_after_middle, 0u) << "the middle member left: its neighbours meet";
  EXPECT_EQ(broken_chain_links(), 0u) << "the head left: the next member is the head";
  EXPECT_EQ(records_in_use(), 2u) << "the older child and the holder";
  older_door.open();
  pump_until_within([] { return records_in_use() == 1; }, "the older child to end");

  gate child_door;
  gate root_door;
  const task_handle root = task_options_t{1, 1, false}.spawn([&] {
    task_options_t{}.spawn([&] { run_blocking(child_door.work()); });
    run_blocking(root_door.work());
  });
  child_door.open();
  pump_until_within([] { return records_in_use() == 2; }, "the child to end");
  EXPECT_EQ(broken_chain_links(), 0u) << "the tail left: its spawner ends the chain";
  root_door.open();
  pump_until_within([&] { return !root.running(); }, "the root to end");
}

TEST_F(fiber_loop_test, a_parked_join_ends_on_the_fiber_of_the_pass_that_resumed_it) {
  journal log;
  spawn_root(1, 0, [&] {
    task_options_t{}.spawn([&] {
      join();
      log.add("child resumed");
    });
    // With this join every member has joined. The pass starts at the tail, so the child resumes
    // before the root, and both after the spawn has returned.
    join();
    log.add("root resumed");
  });
  log.add("spawn returned");
  pump_until_all_ended();
  EXPECT_EQ(log.entries,
            (std::vector<std::string>{"spawn returned", "child resumed", "root resumed"}));
}

TEST_F(fiber_loop_test, a_free_record_is_reused_with_a_clean_run) {
  struct tracked_failure {
    std::shared_ptr<int> token;
  };
  std::weak_ptr<int> failure_alive;
  task_view first;
  const task_handle first_run = task_options_t{1, 0, false}.spawn([&] {
    first = this_task();
    try {
      run_blocking([&failure_alive] {
        // Once the throw has unwound this local, the exception object alone keeps the token alive,
        // so the weak pointer tells whether the error is still stored.
        auto token = std::make_shared<int>(1);
        failure_alive = token;
        throw tracked_failure{token};
      });
    } catch (const tracked_failure&) {
    }
    join();
  });
  ASSERT_TRUE(pump_until_within([&] { return !first_run.running(); }, "the first run to end"));
  EXPECT_TRUE(failure_alive.expired()) << "the stored error is dropped once its task has ended";

  const std::size_t records = records_made();
  bool clean = false;
  spawn_root(1, 0, [&] {
    const task_view self = this_task();
    clean = self == first && !self.joined() && !self.finished() && !self.cancelled();
  });
  EXPECT_TRUE(clean);
  EXPECT_EQ(records_made(), records);
}

TEST_F(fiber_loop_test, trees_are_numbered_from_two_and_children_share_them) {
  std::int32_t first = 0;
  std::int32_t child = 0;
  std::int32_t second = 0;
  spawn_root(1, 0, [&] {
    first = this_task().tree();
    task_options_t{}.spawn([&] { child = this_task().tree(); });
  });
  spawn_root(1, 0, [&] { second = this_task().tree(); });
  pump_until_all_ended();
  EXPECT_EQ(first, 2);
  EXPECT_EQ(child, 2);
  EXPECT_EQ(second, 3);
}

TEST_F(fiber_loop_test, ten_thousand_tasks_one_after_another_share_one_record) {
  int runs = 0;
  for (int i = 0; i < 10'000; ++i) spawn_root(1, 0, [&] { ++runs; });
  EXPECT_EQ(runs, 10'000);
  EXPECT_EQ(records_made(), 1u);
}

TEST_F(fiber_loop_test, a_thousand_tasks_parked_at_once_hold_a_thousand_records_until_they_end) {
  constexpr std::size_t tasks = 1'000;
  std::size_t in_use_while_parked = 0;
  spawn_root(1, 0, [&] {
    // Counts from 1 since the root is one of the 1,000: it adds 999 children, each parked in its
    // join because the root has not joined yet.
    for (std::size_t i = 1; i < tasks; ++i) task_options_t{}.spawn(join);
    in_use_while_parked = records_in_use();
    join();
  });
  pump_until_all_ended();
  EXPECT_EQ(in_use_while_parked, tasks);
  EXPECT_EQ(records_made(), tasks);
}

TEST_F(fiber_loop_test, records_of_parked_tasks_are_destroyed_at_exit_without_resuming) {
  // The pattern matches empty error output alone, so a body that got past its join while the
  // process exits would show.
  EXPECT_EXIT(
      {
        spawn_root(1, 0, [] {
          task_options_t{}.spawn([] {
            join();
            std::fputs("a parked body continued", stderr);
          });
          join();
          std::fputs("a parked body continued", stderr);
        });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
}

TEST_F(fiber_loop_test, exit_called_inside_a_task_ends_the_process_with_its_code) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "LeakSanitizer scans only the fiber's stack when exit runs on one, and so "
                  "reports what the thread's own stack still points to as leaked";
#endif
  EXPECT_EXIT(spawn_root(1, 0, [] { std::exit(7); }), ::testing::ExitedWithCode(7), "");
  // The process exits with work still blocked on another thread, a child parked in its join and
  // the calling task in mid-body.
  EXPECT_EXIT(
      {
        // Never destroyed: its thread still waits on it while the process exits.
        static gate& never = *new gate;
        spawn_root(1, 0, [] { run_blocking(never.work()); });
        spawn_root(1, 0, [] {
          task_options_t{}.spawn([] { join(); });
          std::exit(3);
        });
      },
      ::testing::ExitedWithCode(3), "");
}
