#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "runtime_fixture.h"

#ifdef _WIN32
#include "internal/wine_fiber_limit.h"
#else
#include "testing.h"
#endif

using namespace runtime_test;

namespace {

// Spawns a root task from the thread's stack that parks at once; returns its record.
task_t* spawn_parked_root() {
  task_t* task = nullptr;
  spawn_root(1, 0, [&task] {
    task = current_task;
    park_bare();
  });
  return task;
}

}  // namespace

class spawn_test : public runtime_fixture {};

TEST_F(spawn_test, the_first_spawn_makes_a_record_with_its_fiber) {
  ASSERT_TRUE(task_registry().empty());
  task_t* task = nullptr;
  spawn_root(1, 0, [&] { task = current_task; });
  ASSERT_EQ(task_registry().size(), 1u);
  EXPECT_EQ(task_registry().front().get(), task);
  EXPECT_NE(task->fiber, nullptr);
  EXPECT_NE(get_fiber_window(), nullptr);
}

TEST_F(spawn_test, takes_the_first_free_record_and_makes_one_only_when_none_is_free) {
  task_t* first = spawn_parked_root();
  task_t* second = spawn_parked_root();
  task_t* third = spawn_parked_root();
  enter_task(third);
  enter_task(first);
  EXPECT_EQ(spawn_parked_root(), first);
  EXPECT_EQ(spawn_parked_root(), third);
  task_t* const fourth = spawn_parked_root();
  EXPECT_EQ(task_registry().size(), 4u);
  EXPECT_EQ(task_registry().back().get(), fourth);
  for (task_t* task : {first, second, third, fourth}) enter_task(task);
  EXPECT_EQ(records_in_use(), 0u);
}

TEST_F(spawn_test, a_child_takes_its_spawners_options_whatever_it_asks_for) {
  struct {
    std::uint32_t groups = 0;
    std::int32_t priority = 0;
    bool synchronous = true;
  } seen;
  spawn_root(1, 0, [&] {
    task_options_t{2, 5, true}.spawn([&] {
      seen.groups = current_task->groups;
      seen.priority = current_task->priority;
      seen.synchronous = current_task->synchronous;
    });
  });
  pump_until_all_ended();
  EXPECT_EQ(seen.groups, 1u);
  EXPECT_EQ(seen.priority, 0);
  EXPECT_FALSE(seen.synchronous);
}

TEST_F(spawn_test, a_new_child_stands_right_after_its_spawner) {
  task_t* parent = nullptr;
  task_t* older = nullptr;
  task_t* newer = nullptr;
  spawn_root(1, 0, [&] {
    parent = current_task;
    task_options_t{}.spawn([&] {
      older = current_task;
      park_bare();
    });
    task_options_t{}.spawn([&] {
      newer = current_task;
      park_bare();
    });
    EXPECT_EQ(parent->next, newer);
    EXPECT_EQ(newer->prev, parent);
    EXPECT_EQ(newer->next, older);
    EXPECT_EQ(older->prev, newer);
    EXPECT_EQ(older->next, nullptr);
    enter_task(newer);
    enter_task(older);
  });
}

TEST_F(spawn_test, admission_compares_whole_group_masks_against_admitted_tasks) {
  gate door;
  hold_group_1_at_priority(door, 0);
  const struct {
    std::uint32_t groups;
    bool cancelled;
    bool admitted;
  } cases[] = {
      {1, false, true},
      {2, false, false},
      {3, false, false},
      {2, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "groups " << c.groups << ", cancelled " << c.cancelled);
    task_t candidate;
    candidate.groups = c.groups;
    candidate.cancelled = c.cancelled;
    EXPECT_EQ(try_admit(candidate), c.admitted);
    EXPECT_EQ(candidate.admitted, c.admitted);
  }
  release_and_settle(door);
}

TEST_F(spawn_test, a_waiting_spawn_keeps_dispatching_and_clicks_meanwhile_start_root_tasks) {
  gate door;
  hold_group_1_at_priority(door, 0);
  journal log;
  task_t* clicked = nullptr;
  post_call([&] {
    log.add("dispatched while waiting");
    spawn_root(1, 0, [&] {
      clicked = current_task;
      EXPECT_EQ(current_task->prev, nullptr);
      EXPECT_EQ(current_task->tree_id, tree_counter);
    });
    door.open();
  });
  spawn_root(2, 0, [&] { log.add("group 2 started"); });
  EXPECT_EQ(log.entries,
            (std::vector<std::string>{"dispatched while waiting", "group 2 started"}));
  ASSERT_NE(clicked, nullptr);
  pump_until_all_ended();
}

TEST_F(spawn_test, a_quit_during_nested_waits_is_posted_again_by_each_and_enters_them_unadmitted) {
  gate door;
  hold_group_1_at_priority(door, 0);
  journal log;
  post_call([&] {
    PostQuitMessage(3);
    spawn_root(2, 0, [&] { log.add(current_task->admitted ? "inner admitted" : "inner entered"); });
  });
  spawn_root(2, 0, [&] { log.add(current_task->admitted ? "outer admitted" : "outer entered"); });
  EXPECT_EQ(pump_until_quit(), 3u);
  EXPECT_EQ(log.entries, (std::vector<std::string>{"inner entered", "outer entered"}));
  release_and_settle(door);
}

TEST_F(spawn_test, a_body_that_cannot_be_copied_leaves_no_record_taken) {
  struct copy_fails {
    copy_fails() = default;
    copy_fails(copy_fails&&) noexcept = default;
    copy_fails(const copy_fails&) { throw std::runtime_error("no copy"); }
    void operator()() const {}
  };
  EXPECT_THROW(spawn_root(1, 0, std::function<void()>{copy_fails{}}), std::runtime_error);
  EXPECT_EQ(records_in_use(), 0u);
  bool ran = false;
  spawn_root(1, 0, [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(task_registry().size(), 1u) << "the record went back to the pool";
}

TEST_F(spawn_test, resuming_a_task_during_a_wait_on_a_task_fiber_keeps_clicks_starting_root_tasks) {
  gate door;
  hold_group_1_at_priority(door, 0);
  task_t* const parked = spawn_parked_root();
  task_t* waiter = nullptr;
  task_t* clicked = nullptr;
  post_call([] { PostQuitMessage(0); });
  // Entered unadmitted after the quit, this group-2 task's own child has to wait.
  spawn_root(2, 0, [&] {
    waiter = current_task;
    post_call([parked] { enter_task(parked); });
    post_call([&] { spawn_root(1, 0, [&] { clicked = current_task; }); });
    task_options_t{}.spawn([] {});
  });
  EXPECT_EQ(pump_until_quit(), 0u);
  ASSERT_NE(clicked, nullptr);
  EXPECT_FALSE(parked->in_use) << "the resume was dispatched inside the wait";
  EXPECT_EQ(clicked->prev, nullptr);
  EXPECT_NE(clicked->tree_id, waiter->tree_id);
  release_and_settle(door);
}

TEST_F(spawn_test, off_the_thread_that_runs_the_tasks_is_a_logic_error_that_changes_nothing) {
  std::vector<std::string> refused;
  auto try_spawn = [&refused] {
    try {
      task_options_t{1, 0, false}.spawn([] {});
    } catch (const std::logic_error&) {
      refused.push_back("spawn");
    }
  };
  spawn_root(1, 0, [&] { run_blocking(try_spawn); });
  pump_until_all_ended();
  task_t* const record = task_registry().front().get();
  std::thread([&] {
    try_spawn();
    try {
      enter_task(record);
    } catch (const std::logic_error&) {
      refused.push_back("enter_task");
    }
    try {
      preempt(1, 0);
    } catch (const std::logic_error&) {
      refused.push_back("preempt");
    }
  }).join();
  EXPECT_EQ(refused, (std::vector<std::string>{"spawn", "spawn", "enter_task", "preempt"}));
  EXPECT_EQ(task_registry().size(), 1u);
  EXPECT_EQ(record->next, nullptr) << "nothing was linked into the chain the thread served";
  EXPECT_THROW(enter_task(nullptr), std::logic_error);
}

namespace {

struct refusal_listener final : task_observer {
  std::vector<std::pair<std::uint32_t, std::int32_t>> refused;
  void spawn_refused(task_view spawner, std::uint32_t groups, std::int32_t priority) noexcept override {
    if (!spawner) refused.emplace_back(groups, priority);
  }
};

}  // namespace

TEST_F(spawn_test, a_spawn_that_would_wait_past_the_bound_is_refused_before_it_takes_a_record) {
  refusal_listener listener;
  observing watched{listener};
  task_t* holder = nullptr;
  spawn_root(1, 0, [&] {
    holder = current_task;
    park_bare();
  });
  int ran_after_waiting = 0;
  for (int i = 0; i < max_admission_waits; ++i) {
    post_call([&] { spawn_root(2, 0, [&] { ++ran_after_waiting; }); });
  }
  std::string refusal;
  std::size_t records_before = 0;
  std::size_t records_after = 0;
  bool admitted_at_once = false;
  post_call([&] {
    records_before = task_registry().size();
    try {
      spawn_root(2, 3, [] {});
    } catch (const std::system_error&) {
      refusal = "system_error";
    }
    records_after = task_registry().size();
    spawn_root(1, 0, [&] { admitted_at_once = true; });
  });
  post_call([&] { enter_task(holder); });
  pump_until_all_ended();
  EXPECT_EQ(refusal, "system_error");
  EXPECT_EQ(listener.refused, (std::vector<std::pair<std::uint32_t, std::int32_t>>{{2, 3}}));
  EXPECT_EQ(records_before, 1u + max_admission_waits);
  EXPECT_EQ(records_after, records_before) << "the refused spawn took no record";
  EXPECT_TRUE(admitted_at_once) << "a spawn that need not wait is not refused";
  EXPECT_EQ(ran_after_waiting, max_admission_waits);
  bool later = false;
  spawn_root(2, 0, [&] { later = true; });
  EXPECT_TRUE(later);
}

#ifdef _WIN32
// Wine would end the process once the kernel refuses a mapping for a new stack.
TEST_F(spawn_test, under_wine_a_fiber_past_the_mapping_limit_fails_the_spawn_and_the_rest_go_on) {
  const std::size_t limit = wine_fiber_limit();
  if (limit == SIZE_MAX) GTEST_SKIP() << "real Windows bounds fibers by memory alone";
  std::string refusal;
  std::size_t fibers_at_refusal = 0;
  spawn_root(1, 0, [&] {
    while (refusal.empty()) {
      try {
        task_options_t{}.spawn([] { join(); });
      } catch (const std::system_error& error) {
        refusal = error.what();
      }
    }
    fibers_at_refusal = task_registry().size();
    join();
  });
  pump_until_all_ended();
  EXPECT_NE(refusal.find("vm.max_map_count"), std::string::npos) << refusal;
  EXPECT_EQ(fibers_at_refusal, limit);
  bool ran = false;
  spawn_root(1, 0, [&] { ran = true; });
  EXPECT_TRUE(ran) << "a free record's fiber serves the next spawn";
}
#endif

#ifndef _WIN32
TEST_F(spawn_test, a_fiber_that_cannot_be_made_fails_the_spawn_and_changes_nothing) {
  tideloom::test_kit::fail_next_fiber_creations(1);
  EXPECT_THROW(spawn_root(1, 0, [] {}), std::system_error);
  EXPECT_TRUE(task_registry().empty());
  EXPECT_EQ(tree_counter, 1);
  bool ran = false;
  spawn_root(1, 0, [&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST_F(spawn_test, an_exception_from_a_handler_during_the_wait_gives_the_record_back) {
  gate door;
  hold_group_1_at_priority(door, 0);
  post_call([] { throw std::runtime_error("handler failed"); });
  EXPECT_THROW(spawn_root(2, 0, [] {}), std::runtime_error);
  EXPECT_EQ(current_task, nullptr);
  EXPECT_EQ(records_in_use(), 1u) << "only the admitted group-1 task is left in use";
  release_and_settle(door);
}

TEST_F(spawn_test, a_scheduler_window_that_cannot_be_made_fails_the_spawn_and_is_made_once_later) {
  const std::size_t windows_before = tideloom::test_kit::live_windows();
  tideloom::test_kit::fail_next_window_creations(1);
  EXPECT_THROW(spawn_root(1, 0, [] {}), std::system_error);
  tideloom::test_kit::fail_next_subclassings(1);
  EXPECT_THROW(spawn_root(1, 0, [] {}), std::system_error);
  EXPECT_TRUE(task_registry().empty());
  bool ran = false;
  spawn_root(1, 0, [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(tideloom::test_kit::live_windows(), windows_before + 1) << "one scheduler window";
}

TEST_F(spawn_test, a_thread_that_cannot_become_a_fiber_fails_the_spawn_and_gives_the_record_back) {
  tideloom::test_kit::fail_next_thread_conversions(1);
  EXPECT_THROW(spawn_root(1, 0, [] {}), std::system_error);
  EXPECT_EQ(records_in_use(), 0u);
  bool ran = false;
  spawn_root(1, 0, [&] { ran = true; });
  EXPECT_TRUE(ran);
}
#endif

TEST_F(spawn_test, a_reused_record_keeps_its_last_runs_ends_until_its_run_starts) {
  struct ends_at_spawn final : task_observer {
    bool finished = false;
    bool joined = false;
    void spawned(task_view task, task_view) noexcept override {
      finished = task.finished();
      joined = task.joined();
    }
  } seen;
  spawn_root(1, 0, [] { join(); });
  installed_task_observer = &seen;
  bool finished_in_body = true;
  spawn_root(1, 0, [&] { finished_in_body = this_task().finished(); });
  installed_task_observer = nullptr;
  EXPECT_EQ(task_registry().size(), 1u) << "the second task reuses the first one's record";
  EXPECT_TRUE(seen.finished);
  EXPECT_TRUE(seen.joined);
  EXPECT_FALSE(finished_in_body);
}
