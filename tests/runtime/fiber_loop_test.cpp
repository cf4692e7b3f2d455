#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "runtime_fixture.h"

using namespace runtime_test;

class fiber_loop_test : public runtime_fixture {};

TEST_F(fiber_loop_test, a_lone_task_that_returns_leaves_a_free_clean_record) {
  task_t* task = nullptr;
  spawn_root(1, 0, [&] { task = current_task; });
  ASSERT_NE(task, nullptr);
  EXPECT_FALSE(task->in_use);
  EXPECT_FALSE(task->admitted);
  EXPECT_TRUE(task->finished);
  EXPECT_FALSE(task->cancelled);
  EXPECT_FALSE(task->joined) << "no join was made for a task without a chain";
  EXPECT_EQ(task->prev, nullptr);
  EXPECT_EQ(task->next, nullptr);
}

TEST_F(fiber_loop_test, anything_a_body_throws_cancels_its_whole_chain) {
  const struct {
    const char* name;
    std::function<void()> body;
  } throwers[] = {
      {"an int", [] { throw 7; }},
      {"a standard exception", [] { throw std::runtime_error("boom"); }},
      {"a cancel_t", [] { throw cancel_t{}; }},
      {"an empty body", nullptr},
  };
  for (const auto& thrower : throwers) {
    SCOPED_TRACE(thrower.name);
    task_t* root = nullptr;
    task_t* child = nullptr;
    bool root_saw_its_mark = false;
    spawn_root(1, 0, [&] {
      root = current_task;
      task_options_t{}.spawn([&] {
        child = current_task;
        task_options_t{}.spawn(thrower.body);
      });
      root_saw_its_mark = root->cancelled;
    });
    pump_until_all_ended();
    EXPECT_TRUE(root_saw_its_mark) << "the spawner's side of the chain is marked too";
    EXPECT_FALSE(child->in_use);
  }
}

TEST_F(fiber_loop_test, a_task_marked_before_its_run_never_invokes_its_body) {
  gate door;
  hold_group_1_at_priority(door, 0);
  bool body_ran = false;
  post_call([] { EXPECT_TRUE(preempt(2, 0)); });
  spawn_root(2, 0, [&] { body_ran = true; });
  EXPECT_FALSE(body_ran);
  release_and_settle(door);
}

TEST_F(fiber_loop_test, a_failed_join_at_the_end_still_unlinks_the_task) {
  gate door;
  hold_group_1_at_priority(door, 1);
  task_t* child = nullptr;
  bool root_left_alone = false;
  spawn_root(1, 0, [&] {
    task_options_t{}.spawn([&] { child = current_task; });
    root_left_alone = current_task->next == nullptr;
  });
  EXPECT_TRUE(root_left_alone) << "the tail left its chain although its join was refused";
  EXPECT_FALSE(child->in_use);
  EXPECT_FALSE(child->joined);
  release_and_settle(door);
}

TEST_F(fiber_loop_test, unlinking_a_member_joins_its_neighbours) {
  gate door;
  hold_group_1_at_priority(door, 1);
  task_t* root = nullptr;
  task_t* older = nullptr;
  task_t* middle = nullptr;
  spawn_root(1, 0, [&] {
    root = current_task;
    task_options_t{}.spawn([&] {
      older = current_task;
      park_bare();
    });
    task_options_t{}.spawn([&] { middle = current_task; });
    EXPECT_EQ(root->next, older) << "the middle member left: its neighbours meet";
    EXPECT_EQ(older->prev, root);
  });
  EXPECT_EQ(middle->prev, nullptr);
  EXPECT_EQ(middle->next, nullptr);
  EXPECT_FALSE(root->in_use);
  EXPECT_EQ(older->prev, nullptr) << "the head left: the next member is the head";

  enter_task(older);
  EXPECT_FALSE(older->in_use);
  spawn_root(1, 0, [&] {
    root = current_task;
    task_options_t{}.spawn([&] {
      older = current_task;
      park_bare();
    });
    enter_task(older);
    EXPECT_EQ(root->next, nullptr) << "the tail left: its spawner ends the chain";
  });
  release_and_settle(door);
}

TEST_F(fiber_loop_test, a_parked_join_ends_on_the_fiber_of_the_pass_that_resumed_it) {
  journal log;
  spawn_root(1, 0, [&] {
    task_options_t{}.spawn([&] {
      join();
      log.add("child resumed");
    });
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
  task_t* first = nullptr;
  spawn_root(1, 0, [&] {
    first = current_task;
    try {
      run_blocking([&failure_alive] {
        auto token = std::make_shared<int>(1);
        failure_alive = token;
        throw tracked_failure{token};
      });
    } catch (const tracked_failure&) {
    }
    join();
  });
  pump_until([&] { return !first->in_use; });
  EXPECT_TRUE(failure_alive.expired()) << "the stored error is dropped once its task has ended";

  const std::size_t records = task_registry().size();
  LPVOID const fiber = first->fiber;
  bool clean = false;
  spawn_root(1, 0, [&] {
    task_t* const self = current_task;
    clean = self == first && !self->waiting && !self->joined && !self->finished && !self->error;
  });
  EXPECT_TRUE(clean);
  EXPECT_EQ(first->fiber, fiber);
  EXPECT_EQ(task_registry().size(), records);
}

TEST_F(fiber_loop_test, trees_are_numbered_from_two_and_children_share_them) {
  ASSERT_EQ(tree_counter, 1);
  std::int32_t first = 0;
  std::int32_t child = 0;
  std::int32_t second = 0;
  spawn_root(1, 0, [&] {
    first = current_task->tree_id;
    task_options_t{}.spawn([&] { child = current_task->tree_id; });
  });
  spawn_root(1, 0, [&] { second = current_task->tree_id; });
  pump_until_all_ended();
  EXPECT_EQ(first, 2);
  EXPECT_EQ(child, 2);
  EXPECT_EQ(second, 3);
}

TEST_F(fiber_loop_test, ten_thousand_tasks_one_after_another_share_one_record) {
  int runs = 0;
  for (int i = 0; i < 10'000; ++i) spawn_root(1, 0, [&] { ++runs; });
  EXPECT_EQ(runs, 10'000);
  ASSERT_EQ(task_registry().size(), 1u);
  EXPECT_NE(task_registry().front()->fiber, nullptr);
}

TEST_F(fiber_loop_test, a_thousand_tasks_parked_at_once_hold_a_thousand_records_until_they_end) {
  constexpr std::size_t tasks = 1'000;
  std::size_t in_use_while_parked = 0;
  spawn_root(1, 0, [&] {
    for (std::size_t i = 1; i < tasks; ++i) task_options_t{}.spawn(join);
    in_use_while_parked = records_in_use();
    join();
  });
  pump_until_all_ended();
  EXPECT_EQ(in_use_while_parked, tasks);
  EXPECT_EQ(task_registry().size(), tasks);
}

TEST(fiber_loop_at_exit, records_of_parked_tasks_are_destroyed_at_exit_without_resuming) {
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

TEST(fiber_loop_at_exit, exit_called_inside_a_task_ends_the_process_with_its_code) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "LeakSanitizer scans only the fiber's stack when exit runs on one, and so "
                  "reports what the thread's own stack still points to as leaked";
#endif
  EXPECT_EXIT(spawn_root(1, 0, [] { std::exit(7); }), ::testing::ExitedWithCode(7), "");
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
